/*
 * Tries two folders in turn for Qt's base translation and installs the first one that loads.
 */
#include "app/RussianTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installRussianTranslation(QCoreApplication& app) {
    // The application owns the translator, which has to stay alive while installed; if neither
    // folder yields a translation it is deleted.
    auto* translator = new QTranslator(&app);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (const QString& folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QStringLiteral("/usr/share/qt6/translations")}) {
        if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            return QCoreApplication::installTranslator(translator);
        }
    }
    delete translator;
    return false;
}
