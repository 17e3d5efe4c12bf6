// A design card's SVG is shown as a picture (a data URL in an <img>), never inlined: inlined, its
// <style> would apply to the whole page and its scripts and links would run in it.

export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`
}

const positive = (v: string | undefined) => {
  if (!v || v.includes('%')) return 0
  const n = Number.parseFloat(v)
  return Number.isFinite(n) && n > 0 ? n : 0
}

// Width / height from the root element's viewBox, else its width and height; null when neither says.
export function svgAspect(svg: string): number | null {
  const root = /<svg\b[^>]*>/i.exec(svg)?.[0]
  if (!root) return null
  const attr = (name: string) => new RegExp(`\\s${name}\\s*=\\s*["']([^"']*)["']`, 'i').exec(root)?.[1]
  const box = attr('viewBox')?.trim().split(/[\s,]+/).map(Number)
  if (box && box.length === 4 && box[2] > 0 && box[3] > 0) return box[2] / box[3]
  const w = positive(attr('width'))
  const h = positive(attr('height'))
  return w && h ? w / h : null
}
