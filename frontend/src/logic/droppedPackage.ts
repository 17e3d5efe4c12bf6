// Which dropped file, if any, is a scene package to import.

// The local paths of a text/uri-list: comment lines skipped, file: URLs decoded, others ignored.
export function pathsFromUriList(list: string): string[] {
  const paths: string[] = []
  for (const line of list.split(/\r?\n/)) {
    const entry = line.trim()
    if (!entry || entry.startsWith('#')) continue
    try {
      const url = new URL(entry)
      if (url.protocol === 'file:') paths.push(decodeURIComponent(url.pathname))
    } catch {
      // not a URL: ignored
    }
  }
  return paths
}

// The first path whose name ends in ".gwk", in any letter case.
export function firstScenePackage(paths: readonly string[]): string {
  return paths.find((p) => p.toLowerCase().endsWith('.gwk')) ?? ''
}
