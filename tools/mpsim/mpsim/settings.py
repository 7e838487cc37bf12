"""The board's settings file ("key = value", '#' comments), as far as the MP
simulator needs it: the transport's integrity-code masks and seeds, and the
loopback addresses. Keys and defaults are the board's."""

DEFAULTS = {
    "transport.maa_or_f": 0x0801,
    "transport.maa_and_f": 0x7FDF,
    "transport.maa_or_g": 0x4021,
    "transport.maa_and_g": 0xFBFF,
    "transport.seed_ack": 0x5A3C96E1,
    "transport.seed_peer": 0x1F2E3D4C,
    "transport.seed_type4": 0x6B7A8998,
    "net.board_addr": "",
    "net.mp_addr": "",
}

_LIMITS = {k: (0xFFFF if "maa" in k else 0xFFFFFFFF) for k in DEFAULTS if k.startswith("transport.")}


class SettingsError(ValueError):
    pass


def load(path=None):
    """Defaults, overlaid with the file's values for the keys above. Other keys
    belong to the board and are skipped."""
    values = dict(DEFAULTS)
    if not path:
        return values
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            if "=" not in text:
                raise SettingsError(f"{path}:{lineno}: expected 'key = value'")
            key, _, val = text.partition("=")
            key, val = key.strip(), val.strip()
            if key not in DEFAULTS:
                continue
            if key in _LIMITS:
                try:
                    num = int(val, 0)
                except ValueError:
                    raise SettingsError(f"{path}:{lineno}: key '{key}': not a number") from None
                if not 0 <= num <= _LIMITS[key]:
                    raise SettingsError(f"{path}:{lineno}: key '{key}': out of range")
                values[key] = num
            else:
                values[key] = val
    return values
