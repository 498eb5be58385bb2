// libcurl's process-wide start, made once before the first handle of any kind.
#pragma once

namespace Korvane::platform {

void CurlGlobalInitOnce();

} // namespace Korvane::platform
