// The AI overlay's glow: where it heads, how large it is, and its colours in each theme.
import type { Point } from './mascot'
import type { ThemeId } from './themes'

// [position, red, green, blue, opacity]
export type GlowStop = readonly [number, number, number, number, number]

export const GLOW_STOPS: Record<ThemeId, readonly GlowStop[]> = {
  moon: [[0, 245, 245, 242, 0.55], [0.5, 212, 210, 205, 0.4], [0.82, 182, 180, 175, 0.18], [1, 182, 180, 175, 0]],
  warm: [[0, 245, 188, 172, 0.55], [0.5, 232, 168, 151, 0.4], [0.82, 245, 210, 200, 0.18], [1, 245, 210, 200, 0]],
  cyan: [[0, 240, 248, 252, 0.75], [0.5, 170, 205, 225, 0.6], [0.82, 140, 180, 210, 0.28], [1, 140, 180, 210, 0]],
  black: [[0, 240, 240, 238, 0.55], [0.5, 200, 200, 198, 0.38], [0.82, 170, 170, 168, 0.16], [1, 170, 170, 168, 0]],
}

// The glow's target centre, as fractions of the pane, `seconds` after the overlay became active.
export function glowTarget(anchor: Point, seconds: number): Point {
  const t = seconds * 0.4
  return {
    x: anchor.x + 0.14 * Math.sin(0.73 * t + 1.2) + 0.02 * Math.sin(2.1 * t),
    y: anchor.y + 0.11 * Math.cos(0.51 * t) + 0.02 * Math.cos(1.7 * t),
  }
}

// The drawn centre moves 3 % of the way to the target each frame.
export function glowStep(drawn: Point, target: Point): Point {
  return { x: drawn.x + (target.x - drawn.x) * 0.03, y: drawn.y + (target.y - drawn.y) * 0.03 }
}

export function glowRadius(canvasWidth: number, seconds: number): number {
  return 0.24 * canvasWidth * (1 + 0.1 * Math.sin(0.45 * seconds * 0.4))
}

export const CODE_TIPS = ['AI 正在生成中。', '小猫在帮你改代码。', '先别动编辑器，马上好。', '生成完成后会自动解锁。']
export const DESIGN_TIPS = ['AI 正在生成中。', '小猫在帮你做卡片。', '先别动笔记，马上好。', '生成完成后会自动解锁。']
