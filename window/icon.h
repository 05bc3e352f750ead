#pragma once

// Makes MAINICON the icon of the application and of its windows.
void SetApplicationIcon();
