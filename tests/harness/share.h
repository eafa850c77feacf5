// A network share for tests: an SFTP server of the test's own on 127.0.0.1
// (OpenSSH's sftp-server, one a connection, no sshd and no service of the
// machine's), serving a temporary folder that sshfs mounts, so that every file
// operation is a round trip to a server, with sshfs's own caches as an
// operator's mount has them. Unmounted and stopped when it goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "files/tests/temp_folder.h"

namespace tw::test {

class SshfsShare {
public:
    SshfsShare();
    ~SshfsShare();
    SshfsShare(const SshfsShare&) = delete;
    SshfsShare& operator=(const SshfsShare&) = delete;

    // False where this machine cannot mount one (no FUSE, no sshfs, no SFTP server); why_not() tells.
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    // The mounted folder.
    const std::string& path() const { return mount_; }
    // The same share as a second client sees it, as a BBS node on another machine
    // would: it holds files open and reads them without standing in the way of
    // the first. Its caches are off, so that each read sees what the server has.
    const std::string& other_client_path() const { return other_mount_; }

private:
    bool start_server();
    bool mount_share(const std::string& mount_point, const std::vector<std::string>& options);

    TempFolder work_;  // keys, configuration, the served folder and the mount points
    std::string mount_;
    std::string other_mount_;
    int port_ = 0;
    pid_t server_ = -1;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace tw::test
