#!/usr/bin/python3
"""Checks what Quorvane.exe carries besides code: machine, subsystem, imports, resources."""
import sys
import unittest

import pefile

EXE = sys.argv.pop(1)
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll"}
RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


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
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x10000, 0))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x10000, 0))
        self.assertEqual(fixed.FileType, 1)  # VFT_APP
        tables, translations = {}, []
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
            for var in getattr(info, "Var", []):
                translations.append(var.entry[b"Translation"])
        self.assertEqual(list(tables), ["0C0A04B0"])
        self.assertEqual(translations, ["0x0c0a 0x04b0"])
        strings = tables["0C0A04B0"]
        self.assertEqual(strings["FileVersion"], "1.00")
        self.assertEqual(strings["ProductVersion"], "1.00")
        self.assertEqual(strings["ProductName"], "Quorvane")
        for name in ("CompanyName", "InternalName", "OriginalFilename"):
            self.assertTrue(strings.get(name), name)
        # Windows takes an unmanifested 32-bit program whose names hold these for an installer.
        for value in [*strings.values(), EXE.rsplit("/", 1)[-1]]:
            for word in ("install", "setup", "update", "patch"):
                self.assertNotIn(word, value.lower())


if __name__ == "__main__":
    unittest.main(verbosity=2)
