// The host services of the run-time library and the log that every module
// uses: callback entry release (1/6), case-blind comparison (1/44), log lines
// (30/77), log messages (30/89), diagnostic lines (197/6) and status reports
// (0/132).
#pragma once

namespace qel::platform {

class Host;
void install_basic_services(Host& host);

}  // namespace qel::platform
