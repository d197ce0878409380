// Arbitrary bytes as the daemon's request stream: the command reader must read only what the
// frames announce, refuse what is over a limit, and answer only well-formed replies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>

#include "CheckerType.h"
#include "EventHandlerImplBase.h"
#include "PolicyServerActions.h"

// The gateway client's process-wide handler, as the daemon's entry unit defines it.
namespace {

using PipeBase = PolicyServerActions<boost::shared_ptr<boost::asio::posix::stream_descriptor> >;

// The server over an in-memory request and reply; running out of input is the end of file.
class MemoryPipe : public PipeBase {
public:
    MemoryPipe(const uint8_t* data, size_t size)
        : PipeBase(VemraSession("https://gateway.invalid/", "sid")), m_data(data), m_size(size)
    {
    }

    std::vector<char> m_reply;

protected:
    void ReadInt(uint32_t* value) override { Read(value, sizeof *value); }
    void ReadData(std::vector<char>& data) override { Read(data.data(), data.size()); }
    void WriteInt(uint32_t value) override { Write(&value, sizeof value); }
    void WriteData(const char* data, uint32_t length) override { Write(data, length); }

private:
    void Read(void* to, size_t length)
    {
        if (m_size - m_offset < length)
            throw boost::system::system_error(boost::asio::error::eof, "read");
        if (length == 0)
            return;
        memcpy(to, m_data + m_offset, length);
        m_offset += length;
    }
    void Write(const void* from, size_t length)
    {
        if (length == 0)
            return;
        const char* bytes = static_cast<const char*>(from);
        m_reply.insert(m_reply.end(), bytes, bytes + length);
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

uint32_t IntAt(const uint8_t* data, size_t size, size_t offset, bool* present)
{
    uint32_t value = 0;
    *present = offset + 4 <= size;
    if (*present)
        memcpy(&value, data + offset, 4);
    return value;
}

// Inputs whose check or installation would act on the machine outside the reader: a file
// check reads the files the input names, an inspector check loads a library, and a complete
// installation copies and unpacks the named package. Their framing is fuzzed up to there.
bool ActsOutsideReader(const uint8_t* data, size_t size)
{
    bool present = false;
    const uint32_t command = IntAt(data, size, 0, &present);
    if (command == CMD_CHECK) {
        const uint32_t type = IntAt(data, size, 4, &present) & CHECK_TYPE_MASK;
        return present && (type == CHECK_FILE || type == CHECK_OESIS || type == CHECK_OESIS4);
    }
    if (command == CMD_OESIS_INSTALL) {
        size_t offset = 4;
        for (uint32_t largest : {MAX_PACKAGE_PATH_LENGTH, MAX_PACKAGE_FIELD_LENGTH, MAX_PACKAGE_FIELD_LENGTH}) {
            const uint32_t length = IntAt(data, size, offset, &present);
            if (!present || length > largest)
                return false;
            offset += 4 + static_cast<size_t>(length);
        }
        return offset <= size;
    }
    return false;
}

// A reply is nothing, or exactly the frames of its command.
bool WellFormed(uint32_t command, const std::vector<char>& reply)
{
    if (reply.empty())
        return true;
    uint32_t flag = 0, length = 0;
    if (reply.size() >= 4)
        memcpy(&flag, reply.data(), 4);
    if (command == CMD_OESIS_INSTALL)
        return reply.size() == 4 && flag <= 1;
    if (reply.size() < 8)
        return false;
    memcpy(&length, reply.data() + 4, 4);
    if (command == CMD_VERSION)
        return flag == 1 && length == 16 && reply.size() == 24;
    return (command == CMD_CHECK || command == CMD_OESIS_VERSION) && flag <= 1 && reply.size() == 8 + length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ActsOutsideReader(data, size))
        return 0;
    MemoryPipe pipe(data, size);
    try {
        pipe.OnDataAvailable(boost::system::error_code());
    } catch (const std::exception&) {
        // End of input, an unknown checker type, a bad expression: the process ends with
        // status 1 and must not have answered.
        if (!pipe.m_reply.empty())
            abort();
        return 0;
    }
    bool present = false;
    if (!WellFormed(IntAt(data, size, 0, &present), pipe.m_reply))
        abort();
    return 0;
}
