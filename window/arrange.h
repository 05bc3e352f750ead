// The views ("Mesures", "Vue 3D") laid out around the main window as each
// opens: the rule of placement.h applied to the real windows.
#pragma once

#include <QSize>

class QWidget;

// Marks a window as a view of its owner, with the size it would like and the
// smallest it can be laid out in; views lay out in the order of `rank`.
void MarkView(QWidget* view, int rank, QSize wanted, QSize least);

// Lays out the owner's views that are shown, and `view` with them (not shown
// yet: it is then shown, raised and made active), moving the owner where the
// screen needs it to.
void OpenView(QWidget* owner, QWidget* view);

// Brings a main window wholly onto its screen, where it is when it is on it.
void KeepOnScreen(QWidget* window);
