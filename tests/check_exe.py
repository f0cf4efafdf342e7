#!/usr/bin/python3
"""Checks what Quorvane.exe carries besides code: machine, subsystem, the Windows it names, the
hardening that Windows' security tooling looks for, imports, size, manifest and resources.
Usage: check_exe.py EXE CXX_COMPILER BUILD_FACTS (the mingw-w64 compiler whose headers judge
the imports; what the build says the version is)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import pefile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXE, CXX = sys.argv.pop(1), sys.argv.pop(1)
FACTS = json.loads(open(sys.argv.pop(1)).read())
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll"}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
# The whole rewrite, its platform and its resources, and nothing of the port's run.
MAX_SIZE = 26 * 1024
# Looked up at run time rather than imported, and needed all the same.
LOOKED_UP = ["MessageBoxW"]
# Every function the exe may import, each in Windows 7 SP1 (and already in XP). The headers
# also declare some newer ones at the old floor (SetDefaultDllDirectories, AddDllDirectory,
# GetSystemTimePreciseAsFileTime, GetOverlappedResultEx): a new import is added here only once
# it is known to be in Windows 7 SP1.
ALLOWED_IMPORTS = {
    "kernel32.dll": {
        "CloseHandle", "CreateFileW", "DeleteCriticalSection", "EnterCriticalSection", "FreeLibrary",
        "GetFileAttributesExW", "GetFileInformationByHandle", "GetFileType", "GetLastError", "GetModuleFileNameW",
        "GetModuleHandleA", "GetModuleHandleW", "GetProcAddress", "GetStartupInfoW", "GetSystemInfo",
        "InitializeCriticalSection",
        "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryExW", "LoadLibraryW", "ReadFile",
        "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "VirtualAlloc", "VirtualFree", "VirtualProtect",
        "VirtualQuery", "WriteFile",
    },
    "msvcrt.dll": {
        "__p__commode", "__p__fmode", "__p__wcmdln", "__set_app_type", "__setusermatherr", "__wgetmainargs",
        "__winitenv", "_amsg_exit", "_cexit", "_initterm", "_iob", "_onexit", "abort", "calloc", "exit", "fprintf",
        "free", "fwrite", "malloc", "memcpy", "signal", "strlen", "strncmp", "vfprintf", "wcslen",
    },
}
VOS_NT_WINDOWS32 = 0x40004
# msvcrt.dll's start-up entries for the C runtime, which mingw-w64 declares only in its own CRT
# sources; msvcrt.dll has exported them since Windows NT 4.
CRT_STARTUP = {"__p__commode", "__set_app_type", "__wgetmainargs", "__winitenv", "_amsg_exit", "_initterm"}
HEADERS = ["windows.h", "corecrt_startup.h", "math.h", "process.h", "signal.h", "stdio.h", "stdlib.h", "string.h",
           "wchar.h"]


def declared(names, windows_version):
    """Whether the mingw-w64 headers, for that Windows, declare every name; and the compiler's words."""
    source = "".join(f"#include <{header}>\n" for header in HEADERS)
    source += "const void* used[] = {\n" + "".join(f"    (const void*)&{name},\n" for name in names) + "};\n"
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "imports.cpp")
        with open(path, "w") as file:
            file.write(source)
        ran = subprocess.run([CXX, "-fsyntax-only", f"-D_WIN32_WINNT={windows_version:#06x}",
                              f"-DWINVER={windows_version:#06x}", path], capture_output=True, text=True)
    return ran.returncode == 0, ran.stderr


def version_text(version):
    """The version as the exe's strings give it, by the README's rule: the minor number in two
    digits after the major one, and the patch after another dot where it is not 0."""
    major, minor, patch = version.split(".")
    return f"{major}.{int(minor):02d}" + (f".{patch}" if patch != "0" else "")


class Executable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def resources(self, kind):
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id == kind:
                return {name.id: self.pe.get_data(name.directory.entries[0].data.struct.OffsetToData,
                                                  name.directory.entries[0].data.struct.Size)
                        for name in entry.directory.entries}
        return {}

    def test_is_a_large_address_aware_32_bit_gui_program_without_link_timestamp(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)
        self.assertTrue(self.pe.FILE_HEADER.IMAGE_FILE_LARGE_ADDRESS_AWARE)

    def test_header_names_windows_7_or_older_and_every_import_is_there(self):
        header = self.pe.OPTIONAL_HEADER
        os_version = (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion)
        self.assertEqual(os_version, (header.MajorSubsystemVersion, header.MinorSubsystemVersion))
        self.assertLessEqual(os_version, (6, 1))
        self.assertGreaterEqual(os_version, (5, 1))
        floor = os_version[0] << 8 | os_version[1]
        names = LOOKED_UP + sorted(
            imported.name.decode() for entry in self.pe.DIRECTORY_ENTRY_IMPORT for imported in entry.imports
            if imported.name.decode() not in CRT_STARTUP)
        ok, words = declared(names, floor)
        self.assertTrue(ok, f"imports newer than Windows {os_version}:\n{words}")
        # The headers do tell Windows versions apart: a Vista call is not there for XP.
        self.assertFalse(declared(["GetTickCount64"], 0x0501)[0])

    def test_only_imports_known_to_be_in_windows_7(self):
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            dll = entry.dll.decode().lower()
            names = {imported.name.decode() for imported in entry.imports}
            self.assertLessEqual(names, ALLOWED_IMPORTS.get(dll, set()), f"not known to be in Windows 7 SP1 ({dll})")

    def test_hardening(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        print(f"DllCharacteristics: {flags:#06x}")
        for name in ("DYNAMIC_BASE", "NX_COMPAT", "NO_SEH", "TERMINAL_SERVER_AWARE"):
            with self.subTest(name):
                self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[f"IMAGE_DLLCHARACTERISTICS_{name}"], name)
        # ASLR moves only an image that keeps its relocations.
        relocations = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertIn(".reloc", [section.Name.rstrip(b"\0").decode() for section in self.pe.sections])
        self.assertGreater(relocations.Size, 0)
        writable = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
        executable = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
        for section in self.pe.sections:
            self.assertNotEqual(section.Characteristics & (writable | executable), writable | executable,
                                f"{section.Name.rstrip(bytes(1)).decode()} is writable and executable")

    def test_registers_no_structured_exception_handler(self):
        """What NO_SEH claims: no code touches the thread's exception list, fs:[0], directly or
        through the thread block's own address (fs:[0x18]), and no SEH handler is imported."""
        objdump = os.path.join(os.path.dirname(CXX), os.path.basename(CXX).split("-g++")[0] + "-objdump")
        code = subprocess.run([objdump, "-d", "--no-show-raw-insn", EXE], check=True, capture_output=True,
                              text=True).stdout.splitlines()
        for number, line in enumerate(code):
            self.assertNotRegex(line, r"%fs:0x0(?![0-9a-f])|%fs:\(", "the exception list is touched")
            block = re.search(r"mov\s+%fs:0x18,(%e\w\w)", line)
            if block:
                for later in code[number + 1:number + 6]:
                    self.assertNotRegex(later, r"[^x\w]\(" + re.escape(block.group(1)) + r"\)|0x0\(" +
                                        re.escape(block.group(1)) + r"\)", "the exception list is touched")
        imported = [imported.name.decode() for entry in self.pe.DIRECTORY_ENTRY_IMPORT for imported in entry.imports]
        self.assertFalse([name for name in imported if "except_handler" in name])

    def test_carries_only_its_own_run(self):
        size = os.path.getsize(EXE)
        print("size:", size, "bytes")
        self.assertLessEqual(size, MAX_SIZE)

    def test_manifest(self):
        manifests = self.resources(RT_MANIFEST)
        self.assertEqual(list(manifests), [1])
        root = ElementTree.fromstring(manifests[1])
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
        level = root.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel")
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        systems = [system.get("Id") for system in root.findall(f"{compatibility}compatibility/{compatibility}application/"
                                                        f"{compatibility}supportedOS")]
        self.assertEqual(systems, ["{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   # Windows 7
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   # 8
                                   "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   # 8.1
                                   "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])  # 10 and 11
        settings = root.find(f"{v3}application/{v3}windowsSettings")
        ws2005, ws2016 = ("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}",
                          "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}")
        self.assertEqual(settings.find(f"{ws2005}dpiAware").text, "true/pm")
        self.assertEqual(settings.find(f"{ws2016}dpiAwareness").text, "PerMonitorV2")
        self.assertEqual(settings.find(f"{ws2016}longPathAware").text, "true")
        # Windows refuses to start an x86 program whose manifest names another architecture.
        identity = root.find(f"{v1}assemblyIdentity")
        self.assertEqual({key: identity.get(key) for key in ("type", "name", "version", "processorArchitecture")},
                         {"type": "win32", "name": "Quorvane", "version": FACTS["version"] + ".0",
                          "processorArchitecture": "x86"})
        controls = root.find(f"{v1}dependency/{v1}dependentAssembly/{v1}assemblyIdentity")
        # Any architecture, so that the loader takes the x86 one; another named would keep it from starting.
        self.assertEqual({key: controls.get(key) for key in ("type", "name", "version", "publicKeyToken",
                                                             "processorArchitecture")},
                         {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                          "publicKeyToken": "6595b64144ccf1df", "processorArchitecture": "*"})

    def test_imports_only_system_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        print("imports:", ", ".join(sorted(imported)))
        self.assertLessEqual(imported, SYSTEM_DLLS)

    def test_one_icon_group_naming_one_48_pixel_256_colour_image(self):
        groups, images = self.resources(RT_GROUP_ICON), self.resources(RT_ICON)
        self.assertEqual(list(groups), [1])
        self.assertEqual(list(images), [30001])
        group = groups[1]
        reserved, kind, count = pefile.struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        width, height, colours, _, planes, bits, size, image_id = pefile.struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((width, height, colours, planes, bits, image_id), (48, 48, 0, 1, 8, 30001))
        image = images[30001]
        self.assertEqual(size, len(image))
        header = pefile.struct.unpack_from("<IiiHH", image)
        self.assertEqual(header, (40, 48, 96, 1, 8))  # a DIB with its mask: twice the height

    def test_version_information(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = (int(part) for part in FACTS["version"].split("."))
        numbers = (major << 16 | minor, patch << 16)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), numbers)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), numbers)
        self.assertEqual(fixed.FileType, 1)  # VFT_APP
        self.assertEqual(fixed.FileOS, VOS_NT_WINDOWS32)
        self.assertEqual(fixed.FileFlags, 0)  # no debug, pre-release, patched or private build
        tables, translations = {}, []
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
            for var in getattr(info, "Var", []):
                translations.append(var.entry[b"Translation"])
        self.assertEqual(list(tables), ["0C0A04B0"])
        self.assertEqual(translations, ["0x0c0a 0x04b0"])
        strings = tables["0C0A04B0"]
        # The build's rule, for this version and others, against the one written here.
        for version in ("1.0.0", "1.0.1", "2.3.0", "1.12.0", "3.10.2"):
            made = subprocess.run(["cmake", f"-DVERSION={version}", "-P", ROOT / "cmake/version_text.cmake"],
                                  capture_output=True, text=True, check=True).stdout
            self.assertEqual(made, version_text(version) + "\n", version)
        self.assertEqual(strings["FileVersion"], version_text(FACTS["version"]))
        self.assertEqual(strings["ProductVersion"], version_text(FACTS["version"]))
        self.assertEqual(strings["LegalCopyright"], f"Copyright (C) {FACTS['year']} The Quorvane authors, MIT licence")
        self.assertEqual(strings["ProductName"], "Quorvane")
        # What Task Manager and the elevation prompt show as the program's name.
        self.assertEqual(strings["FileDescription"], "Quorvane")
        self.assertIn("The Quorvane authors", strings["LegalCopyright"])
        for name in ("CompanyName", "InternalName"):
            self.assertTrue(strings.get(name), name)
        # What Windows shows as the file's name when it has been renamed.
        self.assertEqual(strings["OriginalFilename"], EXE.rsplit("/", 1)[-1])
        # Windows takes an unmanifested 32-bit program whose names hold these for an installer.
        for value in [*strings.values(), EXE.rsplit("/", 1)[-1]]:
            for word in ("install", "setup", "update", "patch"):
                self.assertNotIn(word, value.lower())


if __name__ == "__main__":
    unittest.main(verbosity=2)
