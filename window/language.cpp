#include "language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool SpeakFrench() {
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (!qt->load("qtbase_fr", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    return true;
}
