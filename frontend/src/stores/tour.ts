// The first-run tour's flow: scheduled once after the loading screen has left, it decides from the
// stored record, enters the tour's workspace, and records every step reached and how the tour ended.
// Failures are only logged: the tour never stands in the user's way.
import type { Api } from '../bridge/api'
import { withTimeout } from '../bridge/calls'
import { messageOf } from '../logic/errorText'
import { createSerialQueue } from '../logic/serialQueue'
import {
  clampStep,
  presentSteps,
  startPosition,
  startStepOf,
  TOUR_VERSION,
  TOUR_WORKSPACE,
  type TourEnd,
} from '../logic/tour'

export const TOUR_DELAY_MS = 320
const ENTER_TIMEOUT_MS = 8000

export interface TourHooks {
  // A step begins to show.
  shown: (index: number) => void
  // The tour was closed; not called again after that.
  ended: (how: TourEnd) => void
}

export interface ShownTour {
  destroy: () => void
}

export interface TourDeps {
  api: Pick<Api, 'ResolveOnboardingState' | 'UpdateOnboardingState'>
  workspaceNames: () => readonly string[]
  currentWorkspace: () => string
  isIdle: () => boolean
  // The workbench's switch, which writes the pending note first.
  switchWorkspace: (name: string) => Promise<void>
  setSplitLayout: () => void
  // Resolves once the page has drawn the current state.
  redraw: () => Promise<void>
  hasElement: (selector: string) => boolean
  // Shows the given steps (indexes of the tour's steps) from a position among them; when that fails
  // it leaves nothing on the page and throws.
  show: (steps: number[], from: number, hooks: TourHooks) => ShownTour
  log: (message: string) => void
  setTimer: (run: () => void, ms: number) => () => void
}

export function createTour(deps: TourDeps) {
  const { api } = deps
  let used = false
  let disposed = false
  let cancelTimer: (() => void) | null = null
  let shownTour: ShownTour | null = null
  let lastRecorded = -1
  let lastShown = 0
  // Records go out in the order they were made, so an older step never lands after the end.
  const records = createSerialQueue()

  const templateAvailable = () => deps.workspaceNames().includes(TOUR_WORKSPACE)
  const fail = (message: string, err?: unknown) => deps.log(err === undefined ? message : `${message}: ${messageOf(err)}`)

  function record(status: string, step: number): Promise<void> {
    return records
      .run(() => api.UpdateOnboardingState(TOUR_VERSION, status, step))
      .then(
        () => {},
        (err) => fail('[onboarding] 保存状态失败', err),
      )
  }

  // At most once per program start, and never after the page is torn down.
  function schedule() {
    if (used || disposed) return
    used = true
    cancelTimer = deps.setTimer(() => {
      cancelTimer = null
      void run()
    }, TOUR_DELAY_MS)
  }

  async function decide(): Promise<number | null> {
    try {
      return startStepOf(await api.ResolveOnboardingState(TOUR_VERSION, templateAvailable()))
    } catch (err) {
      fail('[onboarding] 读取状态失败，已跳过自动教程', err)
      return null
    }
  }

  async function enterWorkspace(): Promise<boolean> {
    if (!templateAvailable() || !deps.isIdle()) return false
    if (deps.currentWorkspace() === TOUR_WORKSPACE) return true
    try {
      await withTimeout(deps.switchWorkspace(TOUR_WORKSPACE), ENTER_TIMEOUT_MS, '进入新手引导工作区超时')
    } catch (err) {
      fail('[onboarding] 切换教程工作区失败', err)
      return false
    }
    if (deps.currentWorkspace() === TOUR_WORKSPACE) return true
    fail('[onboarding] 切换教程工作区失败')
    return false
  }

  async function run() {
    const start = await decide()
    if (start === null || disposed) return
    if (!(await enterWorkspace())) {
      // A template deleted before the first start suppresses the tour for good.
      if (!templateAvailable() && !disposed) {
        await api.ResolveOnboardingState(TOUR_VERSION, false).catch((err) => fail('[onboarding] 读取状态失败，已跳过自动教程', err))
      }
      return
    }
    if (disposed) return
    deps.setSplitLayout()
    await deps.redraw()
    if (disposed) return
    // A step whose element cannot be found is skipped rather than costing the user the whole tour.
    const { steps, missing } = presentSteps(deps.hasElement)
    for (const selector of missing) fail(`[onboarding] 找不到教程锚点 ${selector}，已跳过这一步`)
    const position = startPosition(steps, clampStep(start))
    const from = steps[position]
    lastRecorded = from
    lastShown = from
    await record('started', from)
    if (disposed) return
    try {
      shownTour = deps.show(steps, position, { shown, ended })
    } catch (err) {
      fail('[onboarding] 启动教程失败，应用继续运行', err)
    }
  }

  function shown(index: number) {
    lastShown = index
    if (index === lastRecorded) return
    lastRecorded = index
    void record('started', index)
  }

  function ended(how: TourEnd) {
    shownTour = null
    if (!disposed) void record(how, lastShown)
  }

  // The page is going away: nothing starts or is recorded any more.
  function dispose() {
    disposed = true
    cancelTimer?.()
    cancelTimer = null
    const tour = shownTour
    shownTour = null
    tour?.destroy()
  }

  return { schedule, dispose }
}

export type Tour = ReturnType<typeof createTour>
