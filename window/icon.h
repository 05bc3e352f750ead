#pragma once

// Makes MAINICON the icon of the application and of its windows.
void SetApplicationIcon();
// MAINICON as an XPM image, for whatever draws the icon at other sizes to match.
const char* const* MainIconXpm();
