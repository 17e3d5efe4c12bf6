// Pictures sent to the model are bounded on their long side; the stored picture is never changed.
import type { AISelectionPayload } from './noteSelection'

export const MAX_SENT_SIDE = 2048

export interface Size {
  width: number
  height: number
}

// The size a picture is sent at: unchanged when its long side fits, else scaled to fit, each side at
// least one pixel.
export function boundedSize(size: Size, max = MAX_SENT_SIDE): Size & { scaled: boolean } {
  const long = Math.max(size.width, size.height)
  if (!(long > max)) return { ...size, scaled: false }
  const k = max / long
  return {
    width: Math.max(1, Math.min(max, Math.round(size.width * k))),
    height: Math.max(1, Math.min(max, Math.round(size.height * k))),
    scaled: true,
  }
}

export const mediaTypeOf = (dataUrl: string) => /^data:([^;,]+)/.exec(dataUrl)?.[1]?.toLowerCase() ?? ''

// The type a scaled picture is written as: JPEG stays JPEG (a photo as PNG would grow), WebP stays
// WebP, everything else becomes PNG.
export function scaledType(type: string): string {
  return type === 'image/jpeg' || type === 'image/webp' ? type : 'image/png'
}

export type Scaler = (dataUrl: string) => Promise<string>

// A copy of the payload whose pictures went through `scale`; texts and everything else stay.
export async function boundPayloadPictures(payload: AISelectionPayload, scale: Scaler): Promise<AISelectionPayload> {
  const items = await Promise.all(
    payload.items.map(async (item) =>
      item.kind === 'image' && item.dataUrl ? { ...item, dataUrl: await scale(item.dataUrl) } : item,
    ),
  )
  return { items }
}

// Browser scaler: decodes the picture, redraws it at the bounded size. Vector pictures and pictures
// that already fit are sent as they are.
export const scaleInBrowser: Scaler = async (dataUrl) => {
  const type = mediaTypeOf(dataUrl)
  if (!type.startsWith('image/') || type === 'image/svg+xml') return dataUrl
  const img = new Image()
  img.src = dataUrl
  await img.decode()
  const size = boundedSize({ width: img.naturalWidth, height: img.naturalHeight })
  if (!size.scaled) return dataUrl
  const canvas = document.createElement('canvas')
  canvas.width = size.width
  canvas.height = size.height
  const ctx = canvas.getContext('2d')
  if (!ctx) return dataUrl
  ctx.imageSmoothingQuality = 'high'
  ctx.drawImage(img, 0, 0, size.width, size.height)
  const out = scaledType(type)
  return canvas.toDataURL(out, out === 'image/png' ? undefined : 0.9)
}
