#include "trelk/qt/SessionBusAddress.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace {

/// The bus library's own reader of address lists, from the library that Qt's D-Bus module
/// loads: what the program's reader must agree with.
class LibraryReader
{
public:
    LibraryReader() : m_library(dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL))
    {
        if (m_library == nullptr)
            return;
        m_parse = reinterpret_cast<Parse>(dlsym(m_library, "dbus_parse_address"));
        m_method = reinterpret_cast<Method>(dlsym(m_library, "dbus_address_entry_get_method"));
        m_value = reinterpret_cast<Value>(dlsym(m_library, "dbus_address_entry_get_value"));
        m_free = reinterpret_cast<Free>(dlsym(m_library, "dbus_address_entries_free"));
        m_errorInit = reinterpret_cast<ErrorCall>(dlsym(m_library, "dbus_error_init"));
        m_errorFree = reinterpret_cast<ErrorCall>(dlsym(m_library, "dbus_error_free"));
    }
    ~LibraryReader()
    {
        if (m_library != nullptr)
            dlclose(m_library);
    }
    LibraryReader(const LibraryReader&) = delete;
    LibraryReader& operator=(const LibraryReader&) = delete;

    bool loaded() const { return m_parse && m_method && m_value && m_free && m_errorInit && m_errorFree; }

    /// Checks the program's reading of list against the library's: both refuse it, or both read
    /// the same transports in the same order, and every parameter the program read has the
    /// value the library gives for its key.
    void expectSameReading(const std::string& list) const
    {
        const std::optional<std::vector<trelk::qt::BusAddress>> ours = trelk::qt::readBusAddresses(list);
        Error error;
        m_errorInit(&error);
        void** entries = nullptr;
        int count = 0;
        const bool read = m_parse(list.c_str(), &entries, &count, &error) != 0;
        m_errorFree(&error);
        ASSERT_EQ(ours.has_value(), read) << "'" << list << "' (the library's: " << (read ? "read" : "refused") << ")";
        if (!read)
            return;
        EXPECT_EQ(ours->size(), static_cast<size_t>(count)) << list;
        for (int i = 0; i < count && static_cast<size_t>(i) < ours->size(); ++i) {
            const trelk::qt::BusAddress& address = ours->at(static_cast<size_t>(i));
            EXPECT_EQ(address.transport, m_method(entries[i])) << list;
            for (const auto& [key, value] : address.parameters) {
                const char* theirs = m_value(entries[i], key.c_str());
                ASSERT_NE(theirs, nullptr) << list << " " << key;
                // The library hands its values over as C strings.
                EXPECT_STREQ(address.parameter(key)->c_str(), theirs) << list << " " << key;
            }
        }
        m_free(entries);
    }

private:
    /// Room for the library's DBusError, whose fields past the first two are its own.
    struct Error {
        const char* name;
        const char* message;
        void* rest[4];
    };
    using Parse = unsigned (*)(const char*, void***, int*, Error*);
    using Method = const char* (*)(void*);
    using Value = const char* (*)(void*, const char*);
    using Free = void (*)(void**);
    using ErrorCall = void (*)(Error*);

    void* m_library;
    Parse m_parse = nullptr;
    Method m_method = nullptr;
    Value m_value = nullptr;
    Free m_free = nullptr;
    ErrorCall m_errorInit = nullptr;
    ErrorCall m_errorFree = nullptr;
};

TEST(SessionBusAddress, ReadsEveryListAsTheBusLibraryDoes)
{
    const LibraryReader library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    const char* lists[] = {
        // What sessions hand their programs, and what a browser that found no bus hands its own.
        "unix:path=/run/user/1000/bus", "unix:abstract=/tmp/dbus-Xq1,guid=0123456789abcdef0123456789abcdef",
        "disabled:", "autolaunch:", "autolaunch:scope=x", "tcp:host=127.0.0.1,port=4711,family=ipv4",
        "nonce-tcp:host=localhost,port=1,noncefile=/tmp/n", "unixexec:path=/usr/bin/ssh,argv1=-xT,argv2=host",
        // Several, and what ends them.
        "disabled:;unix:path=/x", "unix:path=/x;autolaunch:", "a:;b:", "a:;:", "disabled:;", "a:b=c;", "a:b=c,;d:",
        ";", ";disabled:", "a:;;", "disabled:;;unix:path=/x", "a:b=c;;",
        // Transports and keys are not read; values are.
        ":", ":b=c", "a b:c=d", "a%41:b=c", "DISABLED:", " autolaunch:", "a:b~=c", "a:b =c", "a:b:=c", "a:%=c",
        "a:b=c,b=d", "a:B=c", "a:b=\\", "a:b=*", "a:b=_-./09AZaz", "a:b=%41", "a:b=%aF", "a:b=%3B", "a:b=%00",
        "unix:path=/a%3bb", "autolaunch:scope=a%2cb",
        // What the library refuses as a whole.
        "disabled", "a:=b", "a:b=", "a:b", "a:,", "a:,b=c", "a:b=c,,", "a:b=c,d", "a:b=c=d", "a:b= c", "a:b=~",
        "a:b=+", "a:b=@", "a:b=:", "a:b=\xc3\xa9", "a:b=\x01", "a:b=%zz", "a:b=%4", "a:b=%4g", "a:b=%4G", "a:b=%",
        "disabled:,,", "autolaunch:scope",
    };
    for (const char* list : lists)
        library.expectSameReading(list);
    // An empty list is no address at all: the library refuses it, and takes the variable for unset.
    EXPECT_FALSE(trelk::qt::readBusAddresses(""));
}

TEST(SessionBusAddress, EscapesASocketPathThatTheLibraryReadsBack)
{
    const LibraryReader library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    for (const std::string path : {"/run/user/1000/bus", "/tmp/a b;c,d=e:%\xc3\xa9~\\*"}) {
        const trelk::qt::BusAddress address = trelk::qt::unixSocketAddress(path);
        library.expectSameReading(address.text);
        const auto read = trelk::qt::readBusAddresses(address.text);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ(read->front().transport, "unix");
        EXPECT_EQ(*read->front().parameter("path"), path);
    }
}

}  // namespace
