#include "bidules/vcl.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <set>
#include <stdexcept>

#include "bidules/bitmap.h"

TApplication* Application = nullptr;

namespace {

// Asks for a repaint of a widget and of every control on it.
void RepaintAll(QWidget* w) {
    w->update();
    for (QWidget* child : w->findChildren<QWidget*>())
        child->update();
}

// The window's client area: paints the window colour, and notices when the
// window system asks for a repaint from outside (uncovered, restored, shown).
class TFormWidget : public QWidget {
  public:
    explicit TFormWidget(TForm* form) : Form(form) {}

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WinIdChange || e->type() == QEvent::Show)
            WatchWindow();
        return QWidget::event(e);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == windowHandle() && e->type() == QEvent::Expose &&
            windowHandle()->isExposed()) {
            Form->PicturesCovered = false;
            RepaintAll(Form->ClientArea());
        }
        return QWidget::eventFilter(watched, e);
    }
    void resizeEvent(QResizeEvent* e) override {
        Form->PicturesCovered = false;
        QWidget::resizeEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        if (Application && Application->MainForm == Form)
            QApplication::quit();
    }

  private:
    void WatchWindow() {
        if (windowHandle() && windowHandle() != Watched) {
            Watched = windowHandle();
            Watched->installEventFilter(this);
        }
    }
    TForm* Form;
    QWindow* Watched = nullptr;
};

TForm* FormOf(QWidget* w) {
    while (w && w->parentWidget())
        w = w->parentWidget();
    return static_cast<TForm*>(w ? w->property("bidules.form").value<void*>() : nullptr);
}

class TPaintBoxWidget : public QWidget {
  public:
    TPaintBoxWidget(QWidget* parent, TPaintBox* box) : QWidget(parent), Box(box) {}

    // Brings the kept image up to date with the canvas, converting only the tiles
    // the canvas records as changed (all of it when the canvas changed size), and
    // gives back the part made anew.
    QRegion Refresh() {
        TCanvas& c = Box->Canvas();
        const QSize size(c.Width(), c.Height());
        if (c.Version() == Converted && Kept.size() == size)
            return {};
        Converted = c.Version();
        LastConverted = QRegion();
        if (size.isEmpty()) {
            Kept = QImage();
            c.TakeChanges();
            return LastConverted;
        }
        if (Kept.size() != size) {
            Kept = QImage(size, QImage::Format_ARGB32_Premultiplied);
            c.TakeChanges();
            Convert(c, Rect(0, 0, c.Width(), c.Height()));
            LastConverted = QRect(QPoint(0, 0), size);
            return LastConverted;
        }
        for (const TRect& r : c.TakeChanges()) {
            Convert(c, r);
            LastConverted += QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
        }
        return LastConverted;
    }
    const QImage& Shown() const { return Kept; }
    QRegion LastConverted;

  protected:
    void paintEvent(QPaintEvent* e) override {
        // A drawing made without Invalidate (the seeding, before the window is
        // shown) is taken in here; otherwise the kept image is current already.
        Refresh();
        if (Kept.isNull())
            return;
        QPainter p(this);
        for (const QRect& r : e->region())
            p.drawImage(r.topLeft(), Kept, r);
    }

  private:
    // Undrawn pixels stay transparent: the window's colour shows there. A
    // step converts a few hundred tiles: the loop has no branch and nothing
    // read through Kept's accessors, so that the compiler takes several
    // pixels at once.
    void Convert(const TCanvas& c, const TRect& r) {
        uchar* const bits = Kept.bits();
        const qsizetype stride = Kept.bytesPerLine();
        const TColor* const pixels = c.Pixels().data();
        const size_t width = size_t(c.Width());
        for (int y = r.Top; y < r.Bottom; ++y)
            ConvertRow(pixels + size_t(y) * width + r.Left,
                       reinterpret_cast<QRgb*>(bits + y * stride) + r.Left, r.Right - r.Left);
    }
    // qRgb(GetRValue(p), GetGValue(p), GetBValue(p)), or 0 for clUndrawn.
    static uint32_t ShownPixel(uint32_t p) {
        const uint32_t rgb =
            0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        return p == clUndrawn ? 0u : rgb;
    }
    // In two loops: first a multiple of eight pixels (a tile's side is one),
    // a count that the compiler's cheapest vectorising needs to see divide
    // evenly before it takes four pixels at once, then the rest one by one.
    static void ConvertRow(const TColor* __restrict src, QRgb* __restrict dst, int n) {
        const int whole = n & ~7;
        for (int x = 0; x < whole; ++x)
            dst[x] = ShownPixel(src[x]);
        for (int x = whole; x < n; ++x)
            dst[x] = ShownPixel(src[x]);
    }

    TPaintBox* Box;
    QImage Kept;
    uint64_t Converted = 0; // the canvas's version that Kept shows
};

class TImageWidget : public QWidget {
  public:
    TImageWidget(QWidget* parent, TImage* image) : QWidget(parent), Image(image) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const TForm* form = FormOf(this);
        if (Image->Picture.Empty() || (form && form->PicturesCovered))
            return;
        QPainter p(this);
        p.setClipRect(rect());
        p.drawImage(0, 0, Image->Picture.Image()); // its own size, from the top-left corner
    }

  private:
    TImage* Image;
};

} // namespace

// --- Controls -----------------------------------------------------------------

TControl::TControl(QWidget* widget)
    : Visible([this] { return W && !W->isHidden(); }, [this](const bool& v) { W->setVisible(v); }),
      Left([this] { return W->x(); }, [this](const int& v) { W->move(v, W->y()); }),
      Top([this] { return W->y(); }, [this](const int& v) { W->move(W->x(), v); }),
      Width([this] { return W->width(); }, [this](const int& v) { W->resize(v, W->height()); }),
      Height([this] { return W->height(); }, [this](const int& v) { W->resize(W->width(), v); }),
      W(widget) {}

TPaintBox::TPaintBox(QWidget* parent) : TControl(new TPaintBoxWidget(parent, this)) {}

void TPaintBox::Invalidate() {
    auto* w = static_cast<TPaintBoxWidget*>(Widget());
    if (!w)
        return;
    const QRegion changed = w->Refresh();
    TForm* form = FormOf(w);
    if (form && !form->PicturesCovered) {
        // The first drawing since the pictures were shown covers them.
        form->PicturesCovered = true;
        RepaintAll(form->ClientArea());
    } else if (!changed.isEmpty()) {
        w->update(changed);
    }
}

const QImage& TPaintBox::Shown() const {
    return static_cast<const TPaintBoxWidget*>(Widget())->Shown();
}

const QRegion& TPaintBox::LastConverted() const {
    return static_cast<const TPaintBoxWidget*>(Widget())->LastConverted;
}

void TPicture::LoadFromFile(const std::string& FileName) {
    const size_t dot = FileName.rfind('.');
    std::string ext = dot == std::string::npos ? "" : FileName.substr(dot + 1);
    for (char& ch : ext)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != "bmp")
        throw Exception("Extension de fichier graphique inconnue (." + ext + ")");
    TBitmapImage bitmap;
    std::string error;
    if (!ReadBitmapFile(FileName, bitmap, error))
        throw Exception(error);
    QImage image(bitmap.Width, bitmap.Height, QImage::Format_ARGB32);
    for (int y = 0; y < bitmap.Height; ++y)
        std::copy_n(bitmap.Pixels.data() + size_t(y) * size_t(bitmap.Width), bitmap.Width,
                    reinterpret_cast<QRgb*>(image.scanLine(y)));
    Picture = std::move(image);
    if (OnChange)
        OnChange();
}

TImage::TImage(QWidget* parent) : TControl(new TImageWidget(parent, this)) {
    Picture.OnChange = [this] { Widget()->update(); };
}

TButton::TButton(QWidget* parent)
    : TControl(new QPushButton(parent)),
      Caption([this] { return Button()->text().toStdString(); },
              [this](const std::string& v) { Button()->setText(QString::fromStdString(v)); }) {
    QObject::connect(Button(), &QPushButton::clicked, Button(), [this] {
        if (OnClick)
            Application->Guard([this] { OnClick(this); });
    });
}

QPushButton* TButton::Button() const { return static_cast<QPushButton*>(Widget()); }

TMemo::TMemo(QWidget* parent) : TControl(new QPlainTextEdit(parent)) {
    Edit()->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Edit()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Edit()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Edit()->setBackgroundRole(QPalette::Base);
}

QPlainTextEdit* TMemo::Edit() const { return static_cast<QPlainTextEdit*>(Widget()); }

void TMemo::SetLines(const std::vector<std::string>& lines) {
    QString text;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k)
            text += '\n';
        text += QString::fromStdString(lines[k]);
    }
    Edit()->setPlainText(text);
}

QSizeF TMemo::InnerSize() const {
    const qreal margin = Edit()->document()->documentMargin();
    const QRect inside = Edit()->contentsRect();
    return {inside.width() - 2 * margin, inside.height() - 2 * margin};
}

namespace {
// The lines of a memo were written each to fit one row of MS Sans Serif, a
// narrow face of 11 pixels that is not found here. Its usual stand-in, DejaVu
// Sans, is a fifth wider: the lines would wrap and push the last ones below the
// memo's edge, where no scroll bar reaches them. So after the window's own font
// come faces nearer in width, at its height and then a pixel smaller: Liberation
// Sans has Arial's widths, DejaVu Sans Condensed is the stand-in's narrow face.
bool FitsRows(const QFont& font, const QStringList& lines, const QSizeF& inner) {
    const QFontMetricsF metrics(font);
    if (lines.size() * metrics.lineSpacing() > inner.height())
        return false;
    for (const QString& line : lines)
        if (metrics.horizontalAdvance(line) > inner.width())
            return false;
    return true;
}
} // namespace

void TMemo::FitLines() {
    const QFont own = Edit()->font();
    std::vector<QFont> candidates = {own};
    const int height = own.pixelSize() > 0 ? own.pixelSize() : 11;
    for (int pixels : {height, height - 1, height - 2})
        for (const char* family : {"Liberation Sans", "DejaVu Sans Condensed"}) {
            QFont font(own);
            font.setFamilies({family});
            font.setPixelSize(pixels);
            candidates.push_back(font);
        }
    const QStringList lines = Edit()->toPlainText().split('\n');
    const QSizeF inner = InnerSize();
    for (const QFont& font : candidates)
        if (FitsRows(font, lines, inner)) {
            Edit()->setFont(font);
            return;
        }
    Edit()->setFont(own); // none fits: the rows run on below the edge
}

std::vector<std::string> TMemo::Lines() const {
    std::vector<std::string> lines;
    for (const QString& l : Edit()->toPlainText().split('\n'))
        lines.push_back(l.toStdString());
    return lines;
}

// --- The form's description ----------------------------------------------------

namespace {

// The items of one object of a description, each taken at most once, so that
// what is left over at the end is what the reader does not know.
class TDescriptionItems {
  public:
    TDescriptionItems(const QJsonObject& object, std::string where)
        : Object(object), Where(std::move(where)) {}

    bool Has(const char* key) const { return Object.contains(key); }

    std::string Text(const char* key) {
        const QJsonValue v = Take(key);
        if (!v.isString())
            Fault(key, "is not a text");
        return v.toString().toStdString();
    }

    int Whole(const char* key) {
        const QJsonValue v = Take(key);
        const double d = v.toDouble();
        if (!v.isDouble() || d != double(int(d)) || d < -1e6 || d > 1e6)
            Fault(key, "is not a whole number");
        return int(d);
    }

    QJsonArray Array(const char* key) {
        const QJsonValue v = Take(key);
        if (!v.isArray())
            Fault(key, "is not an array");
        return v.toArray();
    }

    // Throws on the first item that was never taken.
    void NothingElse() const {
        for (auto k = Object.begin(); k != Object.end(); ++k)
            if (!Taken.count(k.key().toStdString()))
                throw std::invalid_argument("form description: " + Where +
                                            " has an unknown item \"" + k.key().toStdString() +
                                            "\"");
    }

    [[noreturn]] void Fault(const char* key, const char* what) const {
        throw std::invalid_argument("form description: " + Where + ": \"" + key + "\" " + what);
    }

  private:
    QJsonValue Take(const char* key) {
        if (!Object.contains(key))
            Fault(key, "is missing");
        Taken.insert(key);
        return Object.value(key);
    }

    QJsonObject Object;
    std::string Where;
    std::set<std::string> Taken;
};

} // namespace

TFormDescription ReadFormDescription(const std::string& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (document.isNull())
        throw std::invalid_argument("form description: not JSON at byte " +
                                    std::to_string(error.offset) + ": " +
                                    error.errorString().toStdString());
    if (!document.isObject())
        throw std::invalid_argument("form description: not a JSON object");
    TDescriptionItems form(document.object(), "the form");
    TFormDescription d;
    d.Name = form.Text("Name");
    d.Caption = form.Text("Caption");
    d.Left = form.Whole("Left");
    d.Top = form.Whole("Top");
    d.Width = form.Whole("Width");
    d.Height = form.Whole("Height");
    d.FontHeight = form.Whole("FontHeight");
    d.FontName = form.Text("FontName");
    d.OnCreate = form.Text("OnCreate");
    const QJsonArray controls = form.Array("Controls");
    form.NothingElse();
    for (qsizetype k = 0; k < controls.size(); ++k) {
        const std::string where = "control " + std::to_string(k + 1);
        if (!controls[k].isObject())
            throw std::invalid_argument("form description: " + where + " is not an object");
        TDescriptionItems items(controls[k].toObject(), where);
        TControlDescription c;
        c.Name = items.Text("Name");
        TDescriptionItems named(controls[k].toObject(), "control " + c.Name);
        named.Text("Name");
        c.Class = named.Text("Class");
        c.Left = named.Whole("Left");
        c.Top = named.Whole("Top");
        c.Width = named.Whole("Width");
        c.Height = named.Whole("Height");
        if (named.Has("Caption"))
            c.Caption = named.Text("Caption");
        if (named.Has("Lines"))
            for (const QJsonValue& line : named.Array("Lines")) {
                if (!line.isString())
                    named.Fault("Lines", "holds an item that is not a text");
                c.Lines.push_back(line.toString().toStdString());
            }
        if (named.Has("TabOrder"))
            c.TabOrder = named.Whole("TabOrder");
        if (named.Has("OnClick"))
            c.OnClick = named.Text("OnClick");
        named.NothingElse();
        d.Controls.push_back(std::move(c));
    }
    return d;
}

// --- The form -------------------------------------------------------------------

TForm::TForm()
    : Caption([this] { return W->windowTitle().toStdString(); },
              [this](const std::string& v) { W->setWindowTitle(QString::fromStdString(v)); }),
      W(new TFormWidget(this)), Client(new QWidget) {
    W->setProperty("bidules.form", QVariant::fromValue<void*>(this));
    // The client area scrolls when the window is made smaller than its controls.
    auto* scroll = new QScrollArea(W);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(Client);
    auto* layout = new QVBoxLayout(W);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

TForm::~TForm() { delete W; }

void TForm::Build(const TFormDescription& d, const std::map<std::string, TNotifyEvent>& handlers) {
    auto handler = [&](const std::string& name) -> TNotifyEvent {
        if (name.empty())
            return {};
        const auto found = handlers.find(name);
        if (found == handlers.end())
            throw Exception("handler " + name + " not found");
        return found->second;
    };
    W->setObjectName(QString::fromStdString(d.Name));
    W->setWindowTitle(QString::fromStdString(d.Caption));
    // The window colour is the system's button face.
    QPalette palette = W->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    W->setPalette(palette);
    W->setAutoFillBackground(true);
    Client->setAutoFillBackground(true);
    QFont font;
    font.setFamilies({QString::fromStdString(d.FontName), "DejaVu Sans", "Sans Serif"});
    font.setPixelSize(d.FontHeight < 0 ? -d.FontHeight : d.FontHeight);
    W->setFont(font);
    // The stored size is the outer one; where the window manager draws the frame,
    // the client area is what a 4-pixel border and a 19-pixel title bar leave.
    W->resize(d.Width - 8, d.Height - 27);
    Client->resize(d.Width - 8, d.Height - 27);
    W->move(d.Left, d.Top);

    std::vector<std::pair<int, QWidget*>> tab_order;
    for (const TControlDescription& c : d.Controls) {
        std::unique_ptr<TControl> control;
        if (c.Class == "TPaintBox") {
            auto box = std::make_unique<TPaintBox>(Client);
            box->Surface = TSurface(c.Width, c.Height);
            control = std::move(box);
        } else if (c.Class == "TImage") {
            control = std::make_unique<TImage>(Client);
        } else if (c.Class == "TButton") {
            auto button = std::make_unique<TButton>(Client);
            button->Caption = c.Caption;
            button->OnClick = handler(c.OnClick);
            control = std::move(button);
        } else if (c.Class == "TMemo") {
            auto memo = std::make_unique<TMemo>(Client);
            memo->SetLines(c.Lines);
            control = std::move(memo);
        } else {
            throw Exception("class " + c.Class + " not found");
        }
        QWidget* w = control->Widget();
        w->setObjectName(QString::fromStdString(c.Name));
        w->setGeometry(c.Left, c.Top, c.Width, c.Height);
        if (auto* memo = dynamic_cast<TMemo*>(control.get()))
            memo->FitLines();
        if (c.TabOrder >= 0)
            tab_order.push_back({c.TabOrder, w});
        else
            w->setFocusPolicy(Qt::NoFocus);
        Controls.push_back(std::move(control));
    }
    std::sort(tab_order.begin(), tab_order.end());
    for (size_t k = 1; k < tab_order.size(); ++k)
        QWidget::setTabOrder(tab_order[k - 1].second, tab_order[k].second);
    if (!tab_order.empty())
        tab_order.front().second->setFocus();
    OnCreate = handler(d.OnCreate);
}

TControl* TForm::FindComponent(const std::string& name) const {
    for (const auto& c : Controls)
        if (c->Widget()->objectName().toStdString() == name)
            return c.get();
    return nullptr;
}

// --- The application ----------------------------------------------------------------

TApplication::TApplication(int& argc, char** argv) : App(new QApplication(argc, argv)) {
    Application = this;
}

TApplication::~TApplication() {
    for (TForm* f : Forms) {
        f->~TForm();
        ::operator delete(f);
    }
    delete App;
    Application = nullptr;
}

std::string TApplication::ExeName() const {
    return QCoreApplication::applicationFilePath().toStdString();
}

void TApplication::Created(TForm* form) {
    Forms.push_back(form);
    if (form->OnCreate)
        Guard([form] { form->OnCreate(form); });
    if (MainForm == nullptr)
        MainForm = form;
}

void TApplication::Release(TForm* form) {
    const auto found = std::find(Forms.begin(), Forms.end(), form);
    if (found == Forms.end())
        return;
    Forms.erase(found);
    if (MainForm == form)
        MainForm = nullptr;
    form->~TForm();
    ::operator delete(form);
}

int TApplication::Run() {
    if (MainForm)
        MainForm->Window()->show();
    return QApplication::exec();
}

void TApplication::ShowException(const std::string& message) {
    if (OnShowMessage) {
        OnShowMessage(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(Title),
                    QString::fromStdString(message), QMessageBox::Ok);
    box.exec();
}

bool TApplication::Guard(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        ShowException(e.what());
    }
    return false;
}

// --- Runs ----------------------------------------------------------------------------

bool TStepRun::Start(int count, int pause_ms, std::function<void()> step) {
    if (Active() || count <= 0)
        return false;
    Remaining = count;
    Steps = 0;
    Pause = pause_ms;
    Step = std::move(step);
    Next();
    return true;
}

void TStepRun::Next() {
    const bool ok = Application->Guard(Step);
    ++Steps;
    if (!ok) { // an error ends the run where it arose
        Remaining = 0;
        if (Ended)
            Ended();
        return;
    }
    QTimer::singleShot(Pause, Qt::PreciseTimer, &Context, [this] {
        if (--Remaining > 0)
            Next();
        else if (Ended)
            Ended();
    });
}
