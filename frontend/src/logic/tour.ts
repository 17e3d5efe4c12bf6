// The first-run tour: its steps, where it starts from a stored record, and how it ends.

export const TOUR_VERSION = 'v1'
// The workspace the tour walks through; without it a new user is never shown the tour.
export const TOUR_WORKSPACE = '新手引导'

export interface TourStep {
  title: string
  text: string
  // data-tour value of the highlighted element; none centres the popover on the page.
  anchor: string | null
  side?: 'top' | 'right' | 'bottom' | 'left'
  align?: 'start' | 'center' | 'end'
}

export const TOUR_STEPS: readonly TourStep[] = [
  { title: '欢迎来到 Glyphwick', text: '跟着走一遍，你就能画出第一张图。', anchor: null },
  { title: '脚本列表', text: '左侧是你的脚本列表，像课本的目录，每一项是一页可视化。', anchor: 'sidebar-panel' },
  { title: '代码区', text: '中间是代码区，Python 代码显示在这里。', anchor: 'editor-pane' },
  { title: '笔记区', text: '右侧是笔记区，用自然语言描述你想画的图。', anchor: 'note-panel' },
  { title: '可视化', text: '点这个按钮，AI 帮你画出来。', anchor: 'ai-generate', side: 'top', align: 'end' },
]

export const LAST_STEP = TOUR_STEPS.length - 1

export function anchorSelector(anchor: string): string {
  return `[data-tour="${anchor}"]`
}

// The selectors of every anchored step, in step order.
export function anchorSelectors(steps: readonly TourStep[] = TOUR_STEPS): string[] {
  return steps.flatMap((s) => (s.anchor ? [anchorSelector(s.anchor)] : []))
}

export interface PresentSteps {
  // Indexes into TOUR_STEPS of the steps shown this time, in order.
  steps: number[]
  // Selectors of the anchors not found on the page.
  missing: string[]
}

// A step whose element is not on the page is skipped; the others are still shown.
export function presentSteps(has: (selector: string) => boolean, all: readonly TourStep[] = TOUR_STEPS): PresentSteps {
  const steps: number[] = []
  const missing: string[] = []
  all.forEach((step, i) => {
    const selector = step.anchor ? anchorSelector(step.anchor) : null
    if (selector && !has(selector)) missing.push(selector)
    else steps.push(i)
  })
  return { steps, missing }
}

// Where among the shown steps a stored step resumes: at it, else at the next one shown, else the last.
export function startPosition(steps: readonly number[], k: number): number {
  const at = steps.findIndex((s) => s >= k)
  return at >= 0 ? at : Math.max(steps.length - 1, 0)
}

export interface StoredTour {
  version: string
  status: string
  lastStep: number
}

// The step the tour starts at for a resolved record, or null when no tour is shown this time.
export function startStepOf(state: StoredTour): number | null {
  const status = state.status.trim()
  if (status === 'unseen') return 0
  if (status === 'started' && state.version.trim() === TOUR_VERSION) return clampStep(state.lastStep)
  return null
}

export function clampStep(k: number, count: number = TOUR_STEPS.length): number {
  if (!Number.isFinite(k) || count <= 0) return 0
  return Math.min(Math.max(Math.trunc(k), 0), count - 1)
}

export type TourEnd = 'completed' | 'dismissed'

// Only the click on the last step's "可视化" button finishes the tour (or "完成", when that step had to
// be skipped); every other way out dismisses it.
export function endStatus(finished: boolean): TourEnd {
  return finished ? 'completed' : 'dismissed'
}
