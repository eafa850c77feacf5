// Network shares for tests, each of the test's own: a server on 127.0.0.1 that
// no service of the machine's runs, serving a temporary folder that a client
// mounts, so that every file operation is a round trip to a server, with the
// client's own caches as an operator's mount has them. Unmounted and stopped
// when it goes. sshfs over SFTP, and Samba mounted with smbnetfs.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "files/tests/temp_folder.h"

namespace tw::test {

class Share {
public:
    Share() = default;
    virtual ~Share() = default;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // False where this machine cannot mount one (no FUSE, no client, no server); why_not() tells.
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    // The mounted folder.
    const std::string& path() const { return mount_; }
    // The same share as a second client sees it, as a BBS node on another machine
    // would: it holds files open and reads them without standing in the way of
    // the first, and each read sees what the server has.
    const std::string& other_client_path() const { return other_mount_; }
    // The folder that the server serves, as the server's own disk has it.
    std::string served_path() const { return work_.path() + "/served"; }
    // The server's process, to stop, continue or kill; its process group holds
    // every process that serves the share.
    pid_t server() const { return server_; }

protected:
    TempFolder work_;  // configuration, the served folder and the mount points
    std::string mount_;
    std::string other_mount_;
    pid_t server_ = -1;
    bool mounted_ = false;
    std::string why_not_;
};

class SlowLink;

// An SFTP server of the test's own (OpenSSH's sftp-server, one a connection, no
// sshd), mounted with sshfs; the second client's caches are off. Served on
// 127.0.0.1, or at the far end of `link` when given.
class SshfsShare : public Share {
public:
    // `log_requests`: the server logs every request, for take_requests().
    explicit SshfsShare(const SlowLink* link = nullptr, bool log_requests = false);
    ~SshfsShare() override;
    int port() const { return port_; }
    // The requests the server had since the share was mounted or this was last
    // asked, by kind ("open", "lstat", "read" ...), where it logs them.
    std::map<std::string, int> take_requests();

private:
    bool start_server();
    bool mount_share(const std::string& mount_point, const std::vector<std::string>& options);
    const SlowLink* link_;
    std::string address_;
    int port_ = 0;
    bool log_requests_ = false;
};

// Samba's smbd of the test's own (its own configuration, port, pid, lock, state,
// cache and private folders, and a user and password made for the run), mounted
// with smbnetfs, the FUSE client of libsmbclient, twice: two clients.
class SambaShare : public Share {
public:
    SambaShare();
    ~SambaShare() override;

    // The same folder served read-only, as the first client mounts it.
    std::string read_only_path() const;
    // Ends both clients, as a client that gives up on a server does: every call
    // on their mounts then fails, and no process waits on them any longer.
    void disconnect_clients();
    // Holds `name` (a path in the share) open in a second SMB client, smbclient,
    // as a BBS node on a Windows machine holds its file, until release_held().
    bool hold_open(const std::string& name);
    void release_held();

private:
    bool start_server();
    bool mount_share(const std::string& mount_point, pid_t& client, const std::vector<std::string>& options);
    std::string share_root(const std::string& mount_point, const std::string& share) const;
    int port_ = 0;
    std::string password_;
    std::vector<pid_t> clients_;
    pid_t holder_ = -1;
    int holder_input_ = -1;
};

// Runs `arguments` to its end, quietly; true when it ends with exit code 0.
// `environment` holds NAME=value settings for it alone.
bool run_quietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});
// A listening socket on `address` and a port the system chose; -1 when none is to be had.
int listen_on(const std::string& address, int& port);

}  // namespace tw::test
