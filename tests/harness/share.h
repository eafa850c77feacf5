// A network share for tests: an sshd of the test's own on 127.0.0.1, with keys
// made for the run, serving a temporary folder that sshfs mounts, so that every
// file operation is a round trip to an SFTP server, with sshfs's own caches as
// an operator's mount has them. The machine's own ssh setup is never touched.
// Unmounted and stopped when it goes.
#pragma once

#include <sys/types.h>

#include <string>

#include "files/tests/temp_folder.h"

namespace tw::test {

class SshfsShare {
public:
    SshfsShare();
    ~SshfsShare();
    SshfsShare(const SshfsShare&) = delete;
    SshfsShare& operator=(const SshfsShare&) = delete;

    // False where this machine cannot mount one (no FUSE, no sshfs, no sshd); why_not() tells.
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    // The mounted folder.
    const std::string& path() const { return mount_; }

private:
    bool start_server();
    bool mount_share();

    TempFolder work_;  // keys, configuration, the served folder and the mount point
    std::string mount_;
    int port_ = 0;
    pid_t server_ = -1;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace tw::test
