// Zoom and pan of the review room's picture.
export const ZOOM_STEP = 0.08
export const ZOOM_MIN = 1
export const ZOOM_MAX = 4

export interface View {
  zoom: number
  x: number
  y: number
}

// One wheel notch: down (positive delta) shrinks; back at 1 the picture returns to its place.
export function wheelZoom(view: View, deltaY: number): View {
  const step = deltaY > 0 ? -ZOOM_STEP : deltaY < 0 ? ZOOM_STEP : 0
  const zoom = Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, view.zoom + step)) * 100) / 100
  return zoom === ZOOM_MIN ? { zoom, x: 0, y: 0 } : { ...view, zoom }
}

// The plan's gutter: one number per line, at least one.
export function gutterLines(plan: string): number[] {
  const n = Math.max(1, plan.split('\n').length)
  return Array.from({ length: n }, (_, i) => i + 1)
}
