// The mascot's pointer rules and how its position steers the overlay's glow.

export const CLICK_SLOP_PX = 4

export interface Point {
  x: number
  y: number
}

// A release closer than CLICK_SLOP_PX to its press is a click, not a drag.
export function isClick(press: Point, release: Point): boolean {
  return Math.hypot(release.x - press.x, release.y - press.y) < CLICK_SLOP_PX
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

// The glow's anchor as fractions of the pane: the middle, moved by the mascot's offset, kept to 0.25…0.75.
export function glowAnchor(offset: Point, pane: { width: number; height: number }): Point {
  const fx = pane.width > 0 ? offset.x / pane.width : 0
  const fy = pane.height > 0 ? offset.y / pane.height : 0
  return { x: clamp(0.5 + fx, 0.25, 0.75), y: clamp(0.5 + fy, 0.25, 0.75) }
}
