"""Chinese font families for matplotlib in the Glyphwick runtime.

Scripts written on Windows ask for "SimHei" and its siblings, which a Linux machine rarely has. When
matplotlib's font manager is first imported, the free CJK font shipped beside this file is registered
and those family names are made to resolve to it, unless the machine has a font of that name itself.

Installed at interpreter start by a .pth line; until the font manager is imported it costs one string
comparison per import.
"""

import sys

ALIASES = ("SimHei", "Microsoft YaHei", "SimSun", "KaiTi")
FONT_FILE = "wqy-microhei.ttc"

_TARGET = "matplotlib.font_manager"


def fontPath():
    return __path__[0] + "/" + FONT_FILE


def register(manager):
    """Adds the bundled font and the aliases the manager lacks to a matplotlib FontManager."""
    import dataclasses

    known = {entry.name.lower() for entry in manager.ttflist}
    manager.addfont(fontPath())
    bundled = manager.ttflist[-1]
    for alias in ALIASES:
        if alias.lower() not in known:
            manager.ttflist.append(dataclasses.replace(bundled, name=alias))
    manager._findfont_cached.cache_clear()


def _patchFontManager(module):
    try:
        register(module.fontManager)
    except Exception as error:  # a broken font must not make matplotlib unusable
        module._log.warning("Glyphwick runtime: CJK font not registered: %s", error)
        return
    # A stale font cache makes matplotlib build a new manager mid-run; it must carry the aliases too.
    load = module._load_fontmanager

    def loadWithAliases(*args, **kwargs):
        manager = load(*args, **kwargs)
        try:
            register(manager)
        except Exception as error:
            module._log.warning("Glyphwick runtime: CJK font not registered: %s", error)
        return manager

    module._load_fontmanager = loadWithAliases


class _Loader:
    def __init__(self, inner):
        self._inner = inner

    def __getattr__(self, name):
        return getattr(self._inner, name)

    def create_module(self, module_spec):
        return self._inner.create_module(module_spec)

    def exec_module(self, module):
        self._inner.exec_module(module)
        _patchFontManager(module)


class _Finder:
    def find_spec(self, name, path=None, target=None):
        if name != _TARGET:
            return None
        sys.meta_path.remove(self)
        for finder in sys.meta_path:
            find = getattr(finder, "find_spec", None)
            module_spec = find(name, path, target) if find else None
            if module_spec is not None:
                if module_spec.loader is not None:
                    module_spec.loader = _Loader(module_spec.loader)
                return module_spec
        return None


def install():
    if _TARGET not in sys.modules and not any(isinstance(f, _Finder) for f in sys.meta_path):
        sys.meta_path.insert(0, _Finder())
