// A network link with real delay, for measurements: a network namespace of
// its own joined to this machine by a VDE wire (two hubs, each with a tap,
// and wirefilter between them delaying each way), so that a server in the
// namespace is as far away as one over a VPN. Needs root (or the rights to
// make namespaces and taps) and VDE; torn down when it goes.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/tests/temp_folder.h"

namespace tw::test {

class SlowLink {
public:
    // A link whose packets wait `delay_ms` each way.
    explicit SlowLink(int delay_ms);
    ~SlowLink();
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;

    // False where this machine cannot make one; why_not() tells.
    bool up() const { return up_; }
    const std::string& why_not() const { return why_not_; }
    // The far end's address, for a server started in the namespace.
    const std::string& far_address() const { return far_address_; }
    // Moves the calling process into the far end's namespace; false when it cannot.
    bool enter_far_end() const;
    // A round trip as measured: a TCP connection's set-up to `port` at the far end.
    double round_trip_seconds(int port) const;

private:
    TempFolder work_;  // the hubs' sockets and pid files
    std::string namespace_;
    std::string near_tap_;
    std::string far_address_;
    pid_t wire_ = -1;
    bool up_ = false;
    std::string why_not_;
};

}  // namespace tw::test
