"""Kartilo-Toolkit in QGIS: a Processing provider over the toolkit's programs."""


def classFactory(iface):  # noqa: N802 (the name QGIS calls)
    from .plugin import KartiloToolkitPlugin

    return KartiloToolkitPlugin()
