"""The names Windows programs in the guest give this machine's folders (Z:\\
and the path), and the folders they cannot name: Wine would hand such a
folder over under a name that is not its own, or none.  A folder is shown
as hostcall shows a text: in quotes, with \\\\, \\', \\n, \\t, \\r, other
control bytes and bytes that are not UTF-8 in octal; a long one by its first
and last parts and its length."""

import re

FORBIDDEN = re.compile(rb'[<>:"\\|?*\x01-\x1f]')
DEVICES = {"CON", "PRN", "AUX", "NUL", "COM¹", "COM²", "COM³", "LPT¹", "LPT²", "LPT³"} | {
    f"{d}{n}" for d in ("COM", "LPT") for n in range(1, 10)}
# A Windows current directory: MAX_PATH less the trailing backslash and the
# zero byte, in UTF-16 units.
LONGEST = 258
# Of a long folder, this many characters of its escaped form from each end.
SHOWN = 100


def _pieces(name):
    """The escaped form of NAME (bytes), a piece per character or byte."""
    pieces, i = [], 0
    while i < len(name):
        byte = name[i]
        n = 1
        if byte >= 0x80:
            n = next((k for k in (2, 3, 4) if _utf8(name[i:i + k])), 0)
        if n > 1:
            pieces.append(name[i:i + n].decode())
            i += n
            continue
        c = chr(byte)
        if c in "\n\t\r":
            pieces.append({"\n": "\\n", "\t": "\\t", "\r": "\\r"}[c])
        elif c in "\\'\"":
            pieces.append("\\" + c)
        elif byte < 0x20 or byte >= 0x7F:
            pieces.append(f"\\{byte:03o}")
        else:
            pieces.append(c)
        i += 1
    return pieces


def _utf8(sequence):
    try:
        return len(sequence.decode("utf-8")) == 1
    except UnicodeDecodeError:
        return False


def shown(name):
    """NAME (bytes) as a line shows it: quoted and escaped, and when it is
    long, its first and last parts with its length in bytes."""
    pieces = _pieces(name)
    text = "".join(pieces)
    if len(text) <= 2 * SHOWN + 3:
        return f"'{text}'"
    head = tail = ""
    for piece in pieces:
        if len(head) + len(piece) > SHOWN:
            break
        head += piece
    for piece in reversed(pieces):
        if len(tail) + len(piece) > SHOWN:
            break
        tail = piece + tail
    return f"'{head}...{tail}' ({len(name)} bytes)"


def windows_name(folder):
    """The name Windows gives FOLDER (absolute, bytes), or a Refusal that
    says why there is none."""
    cannot = f"Windows cannot name {shown(folder)}"
    try:
        text = folder.decode("utf-8")
    except UnicodeDecodeError:
        return Refusal(f"{cannot}: it is not valid UTF-8, and Windows names are Unicode")
    for part in folder.split(b"/"):
        if not part:
            continue
        if FORBIDDEN.search(part):
            return Refusal(f"{cannot}: its folder {shown(part)} holds a character that no Windows name may"
                           ' (< > : " \\ | ? * or a control character)')
        if part.endswith((b".", b" ")):
            return Refusal(f"{cannot}: Windows drops the dots and spaces that end a name,"
                           f" so its folder {shown(part)} would be another")
        base = part.decode().split(".", 1)[0].rstrip(" ").upper()
        if base in DEVICES:
            return Refusal(f"{cannot}: its folder {shown(part)} bears the name of a Windows device, {base}")
    name = "Z:" + text.replace("/", "\\")
    units = len(name.encode("utf-16-le")) // 2
    if units > LONGEST:
        return Refusal(f"{cannot} as a current directory: it has {units} characters as Windows names it,"
                       f" and a Windows current directory has at most {LONGEST}")
    return name


class Refusal(str):
    """Why Windows cannot name a folder."""
