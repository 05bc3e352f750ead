// The window speaks French: so do Qt's own dialogs and buttons in it.
#pragma once

// Loads Qt's French translations into the application, where they are
// installed (Debian's qt6-translations-l10n); false when they are not found,
// and the dialogs then speak Qt's English.
bool SpeakFrench();
