#pragma once

#include <map>
#include <string>

// The system's tar program run on an archive held open on a descriptor: started with an
// argument list (never through a shell), in an environment of its own (the C locale and the
// fixed PATH "/usr/sbin:/usr/bin:/sbin:/bin" for the compressors it runs, nothing of the
// caller's), reading the archive as "/dev/stdin" (so that compressed archives are recognised)
// and never writing to the caller's standard output.
class TarArchive {
public:
    // archiveFd stays the caller's; it must be a regular file (it is read from its start).
    TarArchive(std::string tarProgram, int archiveFd);

    // Symbolic links of the archive by member name (without "./"), with their targets.
    using Links = std::map<std::string, std::string>;

    // Lists the members and refuses any that is not a plain file, folder, hard link or
    // symbolic link, that has an absolute name or a ".." element, whose name passes through
    // a link, or that links outside the archive once the links listed before it (and, at the
    // end, all of them) are followed. False with the reason when refused or when tar cannot
    // list the archive.
    bool Vet(std::string& reason) const;

    // Vet's rules applied to tar's listing text ("--list --verbose --quoting-style=c", a member
    // a line); the listing comes from the archive, so any bytes may stand in it.
    static bool VetListing(const std::string& listing, std::string& reason);

    // Unpacks into folder; the archive chooses neither owners nor permission bits. False with
    // tar's own messages when it fails.
    bool ExtractTo(const std::string& folder, std::string& reason) const;

    // The rule Vet applies to one member of tar's listing type ('-' file, 'd' folder, 'h' hard
    // link, 'l' symbolic link, anything else refused), with the link target for links; links
    // holds the links listed before it and takes this one when it is accepted.
    static bool IsSafeMember(char type, const std::string& name, const std::string& target, Links& links);

    // Whether a symbolic link named link (a path inside the archive) that points to target
    // stays inside the archive once the given links are followed as the system will; false
    // too when following it takes more than the 40 links the kernel follows in one lookup.
    static bool LinkStaysInside(const std::string& link, const std::string& target, const Links& links = Links());

private:
    int Run(const char* const* arguments, std::string* output, std::string& messages) const;

    std::string m_tar;
    int m_fd;
};
