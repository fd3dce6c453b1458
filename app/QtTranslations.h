#pragma once

// Installs Qt's own translations for the user's language (QLocale::system()),
// so that Qt's dialogs, box buttons and context menus read in that language.
// The editor's own texts are fixed and never translated. Without a translation
// for the language, Qt's texts stay English. Installs once per application.
void LoadQtTranslations();
