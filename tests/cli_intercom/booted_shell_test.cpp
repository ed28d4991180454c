// The command line in the firmware as it boots: the services, start-up hooks and command table
// of the application tables, the host side on the host-link UART in the same simulated time.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/link/link.h"
#include "host/zorbel_host/cli_client.h"
#include "sim/host_link/sim_platform.h"
#include "tests/support/fw_check.h"
#include "tests/support/fw_system.h"
#include "version_info.h"

namespace {

// The leading line break is part of the match, so the wait needs a prompt at the start of a line.
const std::string prompt = "\r\n917>: ";

// An ASSERT inside the lambda leaves the lambda and not the test, so the checks on the result at
// the end still run.
TEST(CliBootedSystem, ASessionWithEveryTableCommand) {
    FwSystemResult result = fw_system_run([] {
        hostlink::LinkOptions options;
        options.version = ZORBEL_VERSION_LINK;
        hostlink::HostLink link(hostlink::sim_platform(), hostlink::sim_transport(ChipUartUsart0), options);
        ASSERT_TRUE(link.connect()) << link.error_message();
        hostcli::CliClient cli(link);
        ASSERT_TRUE(cli.open(5000));
        ASSERT_TRUE(cli.spawn(1000));
        ASSERT_TRUE(cli.wait_for_output(prompt, 3000)) << cli.take_output();
        EXPECT_NE(cli.take_output().find("Welcome to Zorbel"), std::string::npos);

        ASSERT_TRUE(cli.send_input("help\r", 1000));
        ASSERT_TRUE(cli.wait_for_output(prompt, 3000));
        // Taking the output also empties it, so the next wait for the prompt cannot be met by the
        // prompt of `help`.
        std::string help = cli.take_output();
        for(const char* name : {"top", "uptime", "echo", "free_blocks", "free", "log", "help", "?", "exit"}) {
            // The space after the name keeps `free` from being found in `free_blocks`.
            EXPECT_NE(help.find(std::string(name) + " "), std::string::npos) << name << "\n" << help;
        }

        ASSERT_TRUE(cli.send_input("top 0\r", 1000));
        ASSERT_TRUE(cli.wait_for_output(prompt, 3000));
        std::string top = cli.take_output();
        for(const char* thread : {"Init", "CliIntercomSrv", "IntercomSrv", "IntercomRxSrv", "CliIntercomTx", "CliShell"}) {
            // With a space on both sides, `IntercomSrv` does not match the tail of
            // `CliIntercomSrv`.
            EXPECT_NE(top.find(std::string(" ") + thread + " "), std::string::npos) << thread << "\n" << top;
        }
        // The name in front of the thread is its application id, padded to 18 columns.
        EXPECT_NE(top.find("cli_intercom      CliIntercomSrv "), std::string::npos) << top;

        ASSERT_TRUE(cli.send_input("exit\r", 1000));
        // The device ends this session, so the host waits for the Disconnect before it closes the
        // link.
        EXPECT_TRUE(cli.wait_disconnected(3000));
        link.close();
    });
    expect_clean(result);
    EXPECT_NE(result.log.find("[D][CliShell] \e[0mStarted"), std::string::npos) << result.log;
}

}  // namespace
