// Cairo and Pango keep the fonts they have used, and fontconfig their
// patterns, until the process ends; the leak checker would report them.
// Fixtures and tests that draw text call this first, so the caches are
// emptied at exit.
#pragma once

namespace quarn::test {

void releaseFontCachesAtExit();

}  // namespace quarn::test
