/*
 * Opening a view arranges the owner and its marked views with LayOut from placement.h, in frame
 * coordinates of the desktop. MarkView stores a rank and a wanted size as properties on the view;
 * OpenView reads them back from the owner's direct child windows that are shown, plus the one
 * opening, and orders them by rank. OpenView then moves the owner and each view where LayOut puts
 * them. KeepOnScreen runs the same rule with no views.
 */
#include "arrange.h"

#include <algorithm>
#include <vector>

#include <QPushButton>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include "placement.h"

namespace {

TArea AreaOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// Its button, in the desktop's pixels: what a view over the window leaves in view.
TArea ButtonOf(QWidget* owner) {
    const QPushButton* b = owner->findChild<QPushButton*>();
    // With no button, an empty area at the frame's corner is passed on.
    if (b == nullptr)
        return {owner->frameGeometry().x(), owner->frameGeometry().y(), 0, 0};
    // The owner's geometry() is its client area in the desktop, so adding it turns the button's
    // place in the owner into desktop pixels.
    const QPoint at = b->mapTo(owner, QPoint(0, 0)) + owner->geometry().topLeft();
    return {at.x(), at.y(), b->width(), b->height()};
}

} // namespace

void MarkView(QWidget* view, int rank, QSize wanted, QSize least) {
    view->setProperty("bidules-view-rank", rank);
    view->setProperty("bidules-view-wanted", wanted);
    view->setMinimumSize(least);
    view->resize(wanted);
}

void OpenView(QWidget* owner, QWidget* view) {
    // A view already shown is not laid out again: it is only raised and made active.
    if (!view->isVisible()) {
        std::vector<QWidget*> views;
        for (QWidget* w : owner->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isWindow() && w->property("bidules-view-rank").isValid() &&
                (w->isVisible() || w == view))
                views.push_back(w);
        // Views of equal rank keep the order findChildren gave them.
        std::stable_sort(views.begin(), views.end(), [](QWidget* a, QWidget* b) {
            return a->property("bidules-view-rank").toInt() <
                   b->property("bidules-view-rank").toInt();
        });
        // A view's frame before it is first shown is taken as the main
        // window's: one window manager decorates them all.
        const QSize frame = owner->frameGeometry().size() - owner->size();
        std::vector<TWanted> wanted;
        for (QWidget* w : views) {
            // LayOut works on frame sizes, so the frame is added here and taken off again when
            // each view is resized.
            const QSize size = w->property("bidules-view-wanted").toSize() + frame;
            const QSize least = w->minimumSize() + frame;
            wanted.push_back({size.width(), size.height(), least.width(), least.height()});
        }
        const TArea form = AreaOf(owner->frameGeometry());
        const TLayout at =
            LayOut(form, wanted, AreaOf(owner->screen()->availableGeometry()), ButtonOf(owner));
        // The owner moves only when the layout changed where its frame is.
        if (!(at.Form == form))
            owner->move(at.Form.X, at.Form.Y);
        for (size_t k = 0; k < views.size(); ++k) {
            views[k]->resize(at.Views[k].Width - frame.width(),
                             at.Views[k].Height - frame.height());
            views[k]->move(at.Views[k].X, at.Views[k].Y);
        }
    }
    view->show();
    view->raise();
    view->activateWindow();
}

void KeepOnScreen(QWidget* window) {
    const TArea form = AreaOf(window->frameGeometry());
    // With no views and an empty button area, only the window itself is placed on its screen.
    const TLayout at = LayOut(form, {}, AreaOf(window->screen()->availableGeometry()), {});
    if (!(at.Form == form))
        window->move(at.Form.X, at.Form.Y);
}
