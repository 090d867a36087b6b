#pragma once

// The application's one style sheet, set on the application object over the Fusion style.
extern const char* const STYLE;
