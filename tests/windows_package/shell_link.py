"""Reads a shell link (.lnk) file: the parts a Start-menu shortcut is judged by.

The layout is the published shell link binary format: a fixed header, an optional
item list, an optional link-information block with the target's local path, the
counted strings the header's flags announce, then extra-data blocks (one of which is
the property store holding, among others, the App User Model ID).
"""
import struct
import uuid

HEADER_SIZE = 0x4C
LINK_CLSID = uuid.UUID("00021401-0000-0000-c000-000000000046")

HAS_ID_LIST = 0x1
HAS_LINK_INFO = 0x2
HAS_NAME = 0x4
HAS_RELATIVE_PATH = 0x8
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80

PROPERTY_STORE_SIGNATURE = 0xA0000009
SERIALIZED_STORAGE_VERSION = 0x53505331  # "1SPS"
VT_LPWSTR = 0x1F
# System.AppUserModel.ID is property 5 of this format.
APP_USER_MODEL_FORMAT = uuid.UUID("9f4c2855-9f79-4b39-a8d0-e1d42de1d5f3")
APP_USER_MODEL_ID = 5


class LinkError(Exception):
    pass


class ShellLink:
    def __init__(self):
        self.target = None          # local base path of the link information
        self.description = None
        self.working_dir = None
        self.arguments = None
        self.icon_location = None
        self.icon_index = None
        self.properties = {}        # (format uuid, property id) -> value, for string values


def _unpack(fmt, data, at):
    size = struct.calcsize(fmt)
    if at < 0 or at + size > len(data):
        raise LinkError("truncated at byte %d" % at)
    return struct.unpack_from(fmt, data, at)


def _cstring(data, at, wide):
    if wide:
        end = at
        while True:
            if end + 2 > len(data):
                raise LinkError("unterminated string at byte %d" % at)
            if data[end:end + 2] == b"\0\0":
                return data[at:end].decode("utf-16-le")
            end += 2
    end = data.find(b"\0", at)
    if end < 0:
        raise LinkError("unterminated string at byte %d" % at)
    return data[at:end].decode("latin-1")


def _link_info_path(data, at):
    size, header_size, flags, _volume, base, _network, suffix = _unpack("<7I", data, at)
    if not flags & 1:  # no local volume and path
        return None
    if header_size >= 0x24:
        (base_unicode,) = _unpack("<I", data, at + 28)
        path = _cstring(data, at + base_unicode, True)
    else:
        path = _cstring(data, at + base, False)
    return path + _cstring(data, at + suffix, False) if suffix else path


def _property_store(link, block):
    at = 8
    while at + 4 <= len(block):
        (storage_size,) = _unpack("<I", block, at)
        if storage_size == 0:
            return
        if storage_size < 24 or at + storage_size > len(block):
            raise LinkError("bad property storage size %d" % storage_size)
        version, fmt = _unpack("<I16s", block, at + 4)
        if version != SERIALIZED_STORAGE_VERSION:
            raise LinkError("bad property storage version %#x" % version)
        fmt_id = uuid.UUID(bytes_le=fmt)
        value_at, end = at + 24, at + storage_size
        while value_at + 4 <= end:
            (value_size,) = _unpack("<I", block, value_at)
            if value_size == 0:
                break
            # Named properties (the one string-named format) are not needed here.
            (prop_id,) = _unpack("<I", block, value_at + 4)
            (vt,) = _unpack("<H", block, value_at + 9)
            if vt == VT_LPWSTR:
                (chars,) = _unpack("<I", block, value_at + 13)
                raw = block[value_at + 17:value_at + 17 + 2 * chars]
                link.properties[(fmt_id, prop_id)] = raw.decode("utf-16-le").rstrip("\0")
            value_at += value_size
        at += storage_size


def parse(data):
    """The ShellLink of the file's bytes; LinkError when they are not one."""
    header_size, clsid, flags = _unpack("<I16sI", data, 0)
    if header_size != HEADER_SIZE or uuid.UUID(bytes_le=clsid) != LINK_CLSID:
        raise LinkError("not a shell link")
    link = ShellLink()
    (link.icon_index,) = _unpack("<i", data, 0x38)
    at = HEADER_SIZE
    if flags & HAS_ID_LIST:
        (size,) = _unpack("<H", data, at)
        at += 2 + size
    if flags & HAS_LINK_INFO:
        (size,) = _unpack("<I", data, at)
        link.target = _link_info_path(data, at)
        at += size
    wide = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, "description"), (HAS_RELATIVE_PATH, None), (HAS_WORKING_DIR, "working_dir"),
                       (HAS_ARGUMENTS, "arguments"), (HAS_ICON_LOCATION, "icon_location")):
        if flags & flag:
            (chars,) = _unpack("<H", data, at)
            size = chars * (2 if wide else 1)
            if at + 2 + size > len(data):
                raise LinkError("truncated string at byte %d" % at)
            raw = data[at + 2:at + 2 + size]
            if name:
                # Wine counts the string's terminating null too; Windows does not.
                text = raw.decode("utf-16-le") if wide else raw.decode("latin-1")
                setattr(link, name, text.rstrip("\0"))
            at += 2 + size
    while at + 4 <= len(data):
        (size,) = _unpack("<I", data, at)
        if size < 8:
            break
        if at + size > len(data):
            raise LinkError("truncated extra-data block at byte %d" % at)
        (signature,) = _unpack("<I", data, at + 4)
        if signature == PROPERTY_STORE_SIGNATURE:
            _property_store(link, data[at:at + size])
        at += size
    return link


def app_user_model_id(link):
    return link.properties.get((APP_USER_MODEL_FORMAT, APP_USER_MODEL_ID))
