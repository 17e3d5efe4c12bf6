// The web site's addresses are build settings (cmake -DGLYPHWICK_TOUR_URL=… -DGLYPHWICK_SUPPORT_URL=…,
// handed to the page build as VITE_ variables). A build without them hides the links rather than
// opening a guessed address.

export interface SiteLinks {
  tourUrl: string
  supportUrl: string
}

// Only absolute http(s) addresses count; anything else is treated as not configured.
export function siteLink(value: unknown): string {
  if (typeof value !== 'string') return ''
  const text = value.trim()
  try {
    const url = new URL(text)
    return url.protocol === 'https:' || url.protocol === 'http:' ? text : ''
  } catch {
    return ''
  }
}

export function siteLinks(env: Record<string, unknown> = import.meta.env): SiteLinks {
  return { tourUrl: siteLink(env.VITE_TOUR_URL), supportUrl: siteLink(env.VITE_SUPPORT_URL) }
}
