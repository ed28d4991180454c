#!/usr/bin/env python3
"""The layering checker on small trees: a tree that keeps the include directions passes, and
each kind of violation, added to it alone, is found and named."""

import contextlib
import io
import os
import shutil
import tempfile
import unittest

import check_layering

# A tree shaped like ours, whose files include only what they may.
CLEAN_TREE = {
    "sim/kernel/include/FreeRTOS.h": "#include <stdint.h>\n",
    "sim/kernel/host_kernel.h": "#include <stdint.h>\n",
    "sim/kernel/hk_freertos.cpp": '#include "FreeRTOS.h"\n#include "sim/kernel/host_kernel.h"\n',
    "sim/chip/include/si91x_device.h": '#include "core_cm4.h"\n',
    "sim/chip/include/core_cm4.h": "#include <stdint.h>\n",
    "sim/chip/chip_gpio.h": '#include "sim/kernel/host_kernel.h"\n',
    "sim/chip/chip_bus.cpp": '#include "si91x_device.h"\n#include "sim/chip/chip_gpio.h"\n',
    # A stand-in that does not exist yet: its include folder counts by its shape alone.
    "sim/nwp/include/sl_wifi.h": '#include "sl_status.h"\n#include "FreeRTOS.h"\n',
    "sim/nwp/include/sl_status.h": "#include <stdint.h>\n",
    "sim/nwp/nwp_core.cpp": '#include "sl_wifi.h"\n#include "sim/kernel/host_kernel.h"\n#include <pthread.h>\n',
    # Firmware that lives in sim/ (the vendor's device support).
    "sim/si91x/include/si91x_clock.h": '#include "si91x_device.h"\n',
    "sim/si91x/si91x_internal.h": "#include <stdint.h>\n",
    "sim/si91x/si91x_clock.cpp": '#include "si91x_clock.h"\n#include "si91x_internal.h"\n',
    "sim/board/board_control.cpp": '#include "host/link/frame.h"\n#include "sim/chip/chip_gpio.h"\n',
    "sim/coproc/main.cpp": '#include "version/version.h"\n#include "sim/kernel/host_kernel.h"\n',
    "host/link/frame.h": "#include <stdint.h>\n",
    "host/link/frame.cpp": '#include "host/link/frame.h"\n#include <unistd.h>\n',
    "host/zorbel_host/main.cpp": '#include "host/link/frame.h"\n#include "version_info.h"\n',
    "lib/vesk/core/vesk_check.h": "#include <stdint.h>\n",
    "lib/vesk/core/vesk_thread.cpp": '#include "vesk/core/vesk_check.h"\n#include "FreeRTOS.h"\n'
                                     '#include "cmsis_compiler_missing.h"\n#include <new>\n#include <stdio.h>\n',
    "lib/version/version.h": "#include <stdint.h>\n",
    "targets/vesk_hal/vesk_hal.h": '#include "vesk/core/vesk_check.h"\n',
    "targets/vesk_hal/vesk_hal_gpio.cpp": '#include "targets/vesk_hal/vesk_hal.h"\n#include "si91x_device.h"\n'
                                          '#include "targets/vesk_hal/host/vesk_hal_host.h"\n',
    "targets/vesk_hal/host/vesk_hal_host.h": "#include <stdint.h>\n",
    "targets/vesk_hal/host/vesk_hal_host_image.cpp": '#include <link.h>\n#include "sim/chip/chip_gpio.h"\n'
                                                     '#include "targets/vesk_hal/host/vesk_hal_host.h"\n',
    "applications/services/input/input.h": '#include "vesk/core/vesk_check.h"\n',
    "applications/services/input/input.cpp": '#include "applications/services/input/input.h"\n'
                                             '#include "input.h"\n#include "sl_wifi.h"\n',
    "tests/support/fw_test.h": '#include "sim/kernel/host_kernel.h"\n',
}

# The firmware modules of that tree: folder, sources, include path ("@" is the tree, "%" the build).
CLEAN_MODULES = [
    ("fw_si91x", "@/sim/si91x", ["@/sim/si91x/si91x_clock.cpp"], ["@/lib", "%/firmware_include", "@/sim/chip/include"]),
    ("fw_vesk_core", "@/lib/vesk/core", ["@/lib/vesk/core/vesk_thread.cpp"],
     ["@/lib", "%/firmware_include", "@/sim/kernel/include", "@/sim/nwp/include", "%/generated"]),
    ("fw_vesk_hal_host", "@/targets/vesk_hal/host", ["@/targets/vesk_hal/host/vesk_hal_host_image.cpp"],
     ["@/lib", "%/firmware_include", "@/sim/kernel", "%/host_half_include"]),
]
BUILD_LINKS = {"firmware_include": ["applications", "targets"], "host_half_include": ["sim"], "generated": []}

# One file added to the clean tree, or one file of it replaced: (path, contents, what the report says).
SOURCE_VIOLATIONS = [
    # The firmware reaches into the simulation.
    ("lib/vesk/core/vesk_mutex.cpp", '#include "sim/kernel/host_kernel.h"\n', "a header of the simulation"),
    ("targets/vesk_hal/vesk_hal_clock.cpp", '#include "sim/chip/chip_gpio.h"\n', "a header of the simulation"),
    ("applications/services/input/input_service.cpp", '#include "../../../sim/chip/chip_gpio.h"\n',
     "a header of the simulation"),
    ("lib/vesk/core/vesk_log.cpp", '#include "sim/kernel/not_yet_written.h"\n', "a header of the simulation"),
    # ... or takes a platform header by its place instead of its name.
    ("lib/vesk/core/vesk_kernel.cpp", '#include "sim/kernel/include/FreeRTOS.h"\n', "by its path"),
    ("targets/vesk_hal/vesk_hal_dma.cpp", '#include "../../sim/chip/include/si91x_device.h"\n', "by its path"),
    # ... or into the host side, or the tests.
    ("applications/services/input/input_event.cpp", '#include "host/link/frame.h"\n', "a header of the host side"),
    ("lib/vesk/core/vesk_state.cpp", '#include "tests/support/fw_test.h"\n', "outside the firmware's folders"),
    # ... or into Linux.
    ("targets/vesk_hal/vesk_hal_flash.cpp", "#include <link.h>\n", "a Linux system header"),
    ("lib/vesk/core/vesk_timer.cpp", "#include <sys/mman.h>\n", "a Linux system header"),
    ("applications/services/input/input_poll.cpp", "#include <pthread.h>\n", "a Linux system header"),
    # A firmware module in sim/ may use its own stand-in's folder, no other.
    ("sim/si91x/si91x_mcpwm.cpp", '#include "../chip/chip_gpio.h"\n', "a header of the simulation"),
    ("sim/si91x/system_si91x.cpp", '#include "vesk/core/vesk_check.h"\n', "a firmware header in a platform's code"),
    # The host half may reach sim/, not the host side.
    ("targets/vesk_hal/host/vesk_hal_host_stack.cpp", '#include "host/link/frame.h"\n', "a header of the host side"),
    # A platform header shows the firmware whatever it includes.
    ("sim/chip/include/core_cm4.h", '#include "sim/kernel/host_kernel.h"\n', "not a platform's"),
    ("sim/nwp/include/sl_net.h", "#include <unistd.h>\n", "a Linux system header"),
    ("sim/nwp/include/sl_net_types.h", '#include "vesk/core/vesk_check.h"\n', "not a platform's"),
    # The host side includes nothing of sim/ or of the firmware.
    ("host/zorbel_host/cmd_input.cpp", '#include "sim/board/board_control.h"\n', "a header of the simulation"),
    ("host/link/input_event.cpp", '#include "applications/services/input/input.h"\n', "a firmware header"),
    # The simulation calls the firmware only through the platforms' callbacks.
    ("sim/chip/chip_nvic.cpp", '#include "targets/vesk_hal/vesk_hal.h"\n', "a firmware header"),
    ("sim/coproc/run.cpp", '#include "version/version.h"\n', "a firmware header"),
    ("sim/board/board_tap.cpp", '#include "host/zorbel_host/main.h"\n', "other than host/link/"),
]

# Firmware modules' include folders that would expose the rest of the tree.
INCLUDE_PATH_VIOLATIONS = [
    ("fw_print", "@/lib/print", ["@"], "the whole source tree"),
    ("fw_print", "@/lib/print", ["@/sim/chip"], "not a platform's include folder"),
    ("fw_print", "@/lib/print", ["@/host/link"], "outside the firmware's (host/)"),
    ("fw_print", "@/lib/print", ["%/host_half_include"], "links sim to sim"),
    ("fw_print", "@/lib/print", ["%/everything"], "links src to ."),
]


class Fixture:
    """The clean tree in a folder of its own, its build folder inside it (as ours is)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="layering-")
        self.root = os.path.join(self.dir, "src")
        self.build = os.path.join(self.root, "build")
        for path, text in CLEAN_TREE.items():
            self.write(path, text)
        for folder, links in BUILD_LINKS.items():
            os.makedirs(os.path.join(self.build, folder))
            for name in links:
                os.symlink(os.path.join(self.root, name), os.path.join(self.build, folder, name))
        os.makedirs(os.path.join(self.build, "everything"))
        os.symlink(self.root, os.path.join(self.build, "everything", "src"))
        self.modules = [list(m) for m in CLEAN_MODULES]

    def close(self):
        shutil.rmtree(self.dir)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def add_firmware_source_in_sim(self, path):
        self.modules[0][2] = self.modules[0][2] + ["@/" + path]

    def check(self):
        """The checker's status and report."""
        def place(p):
            return p.replace("@", self.root).replace("%", self.build)

        listing = os.path.join(self.dir, "modules.txt")
        with open(listing, "w") as f:
            for name, folder, sources, includes in self.modules:
                f.write("%s\t%s\t%s\t%s\n" % (name, place(folder), ";".join(map(place, sources)),
                                              ";".join(map(place, includes))))
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = check_layering.main(["--root", self.root, "--modules", listing, "--build", self.build])
        return status, out.getvalue()


class LayeringCheckerTest(unittest.TestCase):
    def fixture(self):
        f = Fixture()
        self.addCleanup(f.close)
        return f

    def test_a_tree_that_keeps_the_directions_passes(self):
        status, out = self.fixture().check()
        self.assertEqual(status, 0, out)
        self.assertIn("follow the include directions", out)

    def test_each_violation_of_the_sources_is_found(self):
        for path, text, reason in SOURCE_VIOLATIONS:
            with self.subTest(path=path, text=text.strip()):
                f = self.fixture()
                f.write(path, text)
                if path.startswith("sim/si91x/"):
                    f.add_firmware_source_in_sim(path)
                status, out = f.check()
                self.assertEqual(status, 1, out)
                lines = out.splitlines()
                self.assertEqual(len(lines), 1, out)
                self.assertTrue(lines[0].startswith(path + ":1: "), out)
                self.assertIn(reason, lines[0])

    def test_a_firmware_source_in_sim_is_held_to_the_firmware_rules(self):
        # As simulation code the file may include the chip's models; as the firmware module the
        # build lists it in, it may not.
        f = self.fixture()
        f.write("sim/si91x/si91x_mcpwm.cpp", '#include "sim/chip/chip_gpio.h"\n')
        status, out = f.check()
        self.assertEqual(status, 0, out)
        f.add_firmware_source_in_sim("sim/si91x/si91x_mcpwm.cpp")
        status, out = f.check()
        self.assertEqual(status, 1, out)
        self.assertIn("sim/si91x/si91x_mcpwm.cpp:1: firmware file", out)

    def test_the_one_exception_is_the_version_record_of_the_coprocessor_program(self):
        self.assertEqual(set(check_layering.EXCEPTIONS), {("sim/coproc/main.cpp", "lib/version/version.h")})
        f = self.fixture()
        f.write("sim/coproc/main.cpp", '#include "version/version.h"\n#include "vesk/core/vesk_check.h"\n')
        status, out = f.check()
        self.assertEqual(status, 1, out)
        self.assertEqual(out.splitlines()[0].split(": ")[0], "sim/coproc/main.cpp:2")
        self.assertEqual(len(out.splitlines()), 1, out)

    def test_each_violation_of_the_include_path_is_found(self):
        for name, folder, includes, reason in INCLUDE_PATH_VIOLATIONS:
            with self.subTest(includes=includes):
                f = self.fixture()
                f.modules.append([name, folder, [], includes])
                status, out = f.check()
                self.assertEqual(status, 1, out)
                lines = out.splitlines()
                self.assertEqual(len(lines), 1, out)
                self.assertTrue(lines[0].startswith("module %s: include folder" % name), out)
                self.assertIn(reason, lines[0])

    def test_only_the_host_half_may_see_sim(self):
        f = self.fixture()
        f.modules.append(["fw_vesk_hal", "@/targets/vesk_hal", [], ["@/sim/kernel"]])
        status, out = f.check()
        self.assertEqual(status, 1, out)
        self.assertEqual(out.splitlines()[0].split(":")[0], "module fw_vesk_hal")


if __name__ == "__main__":
    unittest.main()
