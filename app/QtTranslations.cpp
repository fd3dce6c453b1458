#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void LoadQtTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    const QString catalogue = QStringLiteral("qtbase");
    if (!app || app->findChild<QTranslator *>(catalogue, Qt::FindDirectChildrenOnly))
        return;
    auto *translator = new QTranslator(app);
    translator->setObjectName(catalogue);
    // Tries the locale's languages in turn (de_DE, then de); none found is no failure.
    if (translator->load(QLocale::system(), catalogue, QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}
