// Cairo keeps the fonts it has used, and fontconfig their patterns, until
// the process ends; the leak checker would report them. Fixtures that draw
// text call this first, so the caches are emptied at exit.
#pragma once

namespace quarn::test {

void releaseFontCachesAtExit();

}  // namespace quarn::test
