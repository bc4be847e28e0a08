// WebView2.h includes "EventToken.h"; mingw-w64 spells that header in lower case.
#include <eventtoken.h>
