#pragma once

#include "app/Startup.h"
#include "script/Clock.h"
#include "script/IntlSettings.h"
#include "ui/Unit1.h"

#include <memory>

// The editor's window on a test's clock, with the settings given (every key's
// default unless a test sets some).
inline std::unique_ptr<TForm1> newEditorWindow(const Clock &clock,
                                               const TIntlSettings &settings = TIntlSettings())
{
    return std::make_unique<TForm1>(clock, settings);
}

// What start-up builds its window with: the test's clock and the settings it read.
inline MainWindowFactory editorWindowOn(const Clock &clock)
{
    return [&clock](const TIntlSettings &settings) { return newEditorWindow(clock, settings); };
}
