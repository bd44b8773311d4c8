// The host services of the run-time library and the log that every module
// uses: callback entry release (1/6), case-blind comparison (1/44), log lines (30/77) and log messages
// (30/89).
#pragma once

namespace qel::platform {

class Host;
void install_basic_services(Host& host);

}  // namespace qel::platform
