// One case of a record reader: the device's HTTP reply, the record the host
// passes in, what the reader returns and the record it leaves behind. Every
// case has a name, so the test listing and a failure say which one it was.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "record_text.h"
#include "transport/status.h"

namespace kiv::test {

template <typename Record>
struct ReplyCase {
    const char* name;
    std::string reply;
    Record before;
    transport::Status result;
    Record after;
};

// Prints the case by its name (the default would print its raw bytes).
template <typename Record>
void PrintTo(const ReplyCase<Record>& c, std::ostream* out)
{
    *out << c.name;
}

// A reply with no JSON value in it, and what every reader answers for it.
struct UnusableReply {
    const char* name;
    const char* reply;
    transport::Status status;
};

// The cases of one reader followed by the unusable replies, each of which
// gives its status and leaves `start` as it was.
template <typename Record, size_t N, size_t M>
std::vector<ReplyCase<Record>> with_unusable_replies(const ReplyCase<Record> (&cases)[N],
                                                     const UnusableReply (&unusable)[M], const Record& start)
{
    std::vector<ReplyCase<Record>> all(std::begin(cases), std::end(cases));
    for (const UnusableReply& u : unusable) all.push_back({u.name, u.reply, start, u.status, start});
    return all;
}

// Reads the case's reply into its `before` record through `read`.
template <typename Record, typename Read>
void expect_read(const ReplyCase<Record>& c, Read read)
{
    Record cfg = c.before;
    EXPECT_EQ(read(c.reply, &cfg), c.result);
    EXPECT_EQ(record_text(cfg), record_text(c.after));
}

// Names each instance of a parameterised test after its case's `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

}  // namespace kiv::test
