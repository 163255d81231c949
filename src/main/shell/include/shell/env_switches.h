// The WebKit switches that the shell turns on unless the user's environment has them.
#pragma once

namespace kavro {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER, then WEBKIT_DISABLE_COMPOSITING_MODE, to "1"
// when absent; a present one, even empty, stays. Child processes inherit them.
void apply_webkit_switches();

}  // namespace kavro
