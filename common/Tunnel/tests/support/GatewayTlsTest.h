// A test-suite base for requests to the gateway simulator over TLS: one test CA for the whole
// suite, made the trust store of every TLS channel; SIGPIPE ignored as in the daemon, so a
// write to a connection the peer reset fails instead of killing the test.
//
//   class MyTest : public GatewayTlsTest {};
//   GatewaySimulator gateway({...}, leaf());
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "support/TestCA.h"

class GatewayTlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        s_ca = new TestCA;
        ASSERT_TRUE(s_ca->ok()) << s_ca->error();
        setenv("SSL_CERT_FILE", s_ca->caFile().c_str(), 1);
        setenv("SSL_CERT_DIR", s_ca->dir().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_ca;
        s_ca = nullptr;
    }

    static const TestCA::Leaf* leaf(TestCA::Kind kind = TestCA::Valid) { return &s_ca->leaf(kind); }

    static inline TestCA* s_ca = nullptr;
};
