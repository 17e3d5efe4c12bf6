import { afterEach, describe, expect, it, vi } from 'vitest'
import type { OnboardingState } from '../records/records'
import { createTour, TOUR_DELAY_MS, type TourDeps, type TourHooks } from './tour'

const record = (over: Partial<OnboardingState> = {}): OnboardingState => ({
  version: 'v1',
  status: 'unseen',
  lastStep: 0,
  suppressionReason: '',
  updatedAt: '',
  ...over,
})

interface Options {
  resolved?: OnboardingState | Error
  workspaces?: string[]
  current?: string
  idle?: boolean
  // What the switch does; by default it makes the asked workspace current.
  switchTo?: (name: string) => Promise<void>
  missing?: string[]
  updateFails?: boolean
  showFails?: boolean
}

function setup(o: Options = {}) {
  const logs: string[] = []
  const order: string[] = []
  let current = o.current ?? '工作区_01'
  let timer: { run: () => void; ms: number } | null = null
  let hooks: TourHooks | null = null
  const api = {
    ResolveOnboardingState: vi.fn(async (_v: string, _t: boolean) => {
      if (o.resolved instanceof Error) throw o.resolved
      return o.resolved ?? record()
    }),
    UpdateOnboardingState: vi.fn(async (version: string, status: string, lastStep: number) => {
      order.push(`record ${status} ${lastStep}`)
      if (o.updateFails) throw new Error('disk full')
      return record({ version, status, lastStep })
    }),
  }
  const destroy = vi.fn()
  const deps = {
    api: api as unknown as TourDeps['api'],
    workspaceNames: () => o.workspaces ?? ['工作区_01', '新手引导'],
    currentWorkspace: () => current,
    isIdle: () => o.idle ?? true,
    switchWorkspace: vi.fn(
      o.switchTo ??
        (async (name: string) => {
          order.push(`switch ${name}`)
          current = name
        }),
    ),
    setSplitLayout: vi.fn(() => order.push('split')),
    redraw: vi.fn(async () => {
      order.push('redraw')
    }),
    hasElement: (selector: string) => !(o.missing ?? []).includes(selector),
    show: vi.fn((steps: number[], from: number, h: TourHooks) => {
      if (o.showFails) throw new Error('no popover')
      order.push(`show ${steps[from]}`)
      hooks = h
      return { destroy }
    }),
    log: (message: string) => logs.push(message),
    setTimer: vi.fn((run: () => void, ms: number) => {
      timer = { run, ms }
      return () => (timer = null)
    }),
  } satisfies TourDeps
  const tour = createTour(deps)
  // Lets every pending answer and continuation run.
  const flush = async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
  }
  // Schedules the tour and lets it run to the point where it shows (or gives up).
  async function start() {
    tour.schedule()
    expect(timer?.ms).toBe(TOUR_DELAY_MS)
    timer!.run()
    await flush()
  }
  return {
    tour,
    api,
    deps,
    logs,
    order,
    destroy,
    start,
    flush,
    hooks: () => hooks!,
    timerPending: () => timer !== null,
  }
}

afterEach(() => {
  vi.useRealTimers()
})

describe('deciding whether the tour starts', () => {
  it('an unseen record enters the tour workspace, lays out both panes and shows step 1, recorded', async () => {
    const t = setup()
    await t.start()
    expect(t.api.ResolveOnboardingState).toHaveBeenCalledWith('v1', true)
    expect(t.order).toEqual(['switch 新手引导', 'split', 'redraw', 'record started 0', 'show 0'])
    expect(t.logs).toEqual([])
  })

  it.each([
    [record({ status: 'started', lastStep: 3 }), 3],
    [record({ status: 'started', lastStep: 99 }), 4],
  ])('a started v1 record %o resumes at step index %s', async (resolved, from) => {
    const t = setup({ resolved })
    await t.start()
    expect(t.order.slice(-2)).toEqual([`record started ${from}`, `show ${from}`])
  })

  it.each([
    record({ status: 'completed', lastStep: 4 }),
    record({ status: 'dismissed', lastStep: 2 }),
    record({ status: 'suppressed', suppressionReason: 'existing-user' }),
    record({ status: 'started', version: 'v0', lastStep: 2 }),
  ])('%o shows no tour and records nothing', async (resolved) => {
    const t = setup({ resolved })
    await t.start()
    expect(t.order).toEqual([])
    expect(t.deps.show).not.toHaveBeenCalled()
    expect(t.logs).toEqual([])
  })

  it('a failed resolution is logged and shows no tour', async () => {
    const t = setup({ resolved: new Error('unsupported app state schema version 3') })
    await t.start()
    expect(t.logs).toEqual(['[onboarding] 读取状态失败，已跳过自动教程: unsupported app state schema version 3'])
    expect(t.order).toEqual([])
  })

  it('without the tour workspace the resolution says so, and asks once more when a started tour lost it', async () => {
    const suppressed = setup({ workspaces: ['工作区_01'], resolved: record({ status: 'suppressed' }) })
    await suppressed.start()
    expect(suppressed.api.ResolveOnboardingState.mock.calls).toEqual([['v1', false]])

    const lost = setup({ workspaces: ['工作区_01'], resolved: record({ status: 'started', lastStep: 2 }) })
    await lost.start()
    expect(lost.api.ResolveOnboardingState.mock.calls).toEqual([
      ['v1', false],
      ['v1', false],
    ])
    expect(lost.order).toEqual([])
  })

  it('a busy workbench skips this start without suppressing it', async () => {
    const t = setup({ idle: false })
    await t.start()
    expect(t.api.ResolveOnboardingState).toHaveBeenCalledTimes(1)
    expect(t.order).toEqual([])
  })

  it('already in the tour workspace it does not switch', async () => {
    const t = setup({ current: '新手引导' })
    await t.start()
    expect(t.deps.switchWorkspace).not.toHaveBeenCalled()
    expect(t.order).toEqual(['split', 'redraw', 'record started 0', 'show 0'])
  })
})

describe('entering the tour workspace', () => {
  it('a switch that fails or leaves another workspace current is logged and shows nothing', async () => {
    const failing = setup({ switchTo: async () => Promise.reject(new Error('切换工作区超时')) })
    await failing.start()
    expect(failing.logs).toEqual(['[onboarding] 切换教程工作区失败: 切换工作区超时'])

    // The workbench shows its own failures and returns; the workspace has not changed.
    const refused = setup({ switchTo: async () => {} })
    await refused.start()
    expect(refused.logs).toEqual(['[onboarding] 切换教程工作区失败'])
    for (const t of [failing, refused]) {
      expect(t.deps.show).not.toHaveBeenCalled()
      expect(t.api.UpdateOnboardingState).not.toHaveBeenCalled()
    }
  })

  it('a switch that does not answer gives up after 8 s', async () => {
    vi.useFakeTimers()
    const t = setup({ switchTo: () => new Promise<void>(() => {}) })
    t.tour.schedule()
    t.deps.setTimer.mock.calls[0][0]()
    await vi.advanceTimersByTimeAsync(7999)
    expect(t.logs).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(t.logs).toEqual(['[onboarding] 切换教程工作区失败: 进入新手引导工作区超时'])
    expect(t.deps.show).not.toHaveBeenCalled()
  })

  it('a missing anchor is named and only its step is skipped', async () => {
    const t = setup({ missing: ['[data-tour="note-panel"]'] })
    await t.start()
    expect(t.logs).toEqual(['[onboarding] 找不到教程锚点 [data-tour="note-panel"]，已跳过这一步'])
    expect(t.deps.show.mock.calls[0][0]).toEqual([0, 1, 2, 4])
    expect(t.order).toEqual(['switch 新手引导', 'split', 'redraw', 'record started 0', 'show 0'])
  })

  it('a resumed tour whose step is missing goes on at the next step found', async () => {
    const t = setup({ resolved: record({ status: 'started', lastStep: 3 }), missing: ['[data-tour="note-panel"]'] })
    await t.start()
    expect(t.order.slice(-2)).toEqual(['record started 4', 'show 4'])
  })

  it('a tour that cannot be shown is logged; the record of its start stays', async () => {
    const t = setup({ showFails: true })
    await t.start()
    expect(t.logs).toEqual(['[onboarding] 启动教程失败，应用继续运行: no popover'])
    expect(t.order).toEqual(['switch 新手引导', 'split', 'redraw', 'record started 0'])
  })
})

describe('while the tour runs', () => {
  it('records each newly reached step once and the end with the last step shown', async () => {
    const t = setup()
    await t.start()
    const h = t.hooks()
    for (const i of [0, 1, 1, 2, 1, 2, 3, 4]) h.shown(i)
    h.ended('completed')
    await t.flush()
    expect(t.order.filter((e) => e.startsWith('record'))).toEqual([
      'record started 0',
      'record started 1',
      'record started 2',
      'record started 1',
      'record started 2',
      'record started 3',
      'record started 4',
      'record completed 4',
    ])
  })

  it('a dismissal is recorded with the step it was closed on', async () => {
    const t = setup({ resolved: record({ status: 'started', lastStep: 1 }) })
    await t.start()
    t.hooks().shown(1)
    t.hooks().shown(2)
    t.hooks().ended('dismissed')
    await t.flush()
    expect(t.order.slice(-2)).toEqual(['record started 2', 'record dismissed 2'])
  })

  it('failed records are logged and the tour goes on', async () => {
    const t = setup({ updateFails: true })
    await t.start()
    t.hooks().shown(1)
    await t.flush()
    expect(t.deps.show).toHaveBeenCalledOnce()
    expect(t.logs).toEqual(['[onboarding] 保存状态失败: disk full', '[onboarding] 保存状态失败: disk full'])
  })
})

describe('scheduling', () => {
  it('happens once per program start, however often the loading screen leaves', async () => {
    const t = setup()
    await t.start()
    t.hooks().ended('dismissed')
    t.tour.schedule()
    t.tour.schedule()
    expect(t.deps.setTimer).toHaveBeenCalledOnce()
  })

  it('a page torn down before the delay runs nothing', () => {
    const t = setup()
    t.tour.schedule()
    t.tour.dispose()
    expect(t.timerPending()).toBe(false)
    t.tour.schedule()
    expect(t.deps.setTimer).toHaveBeenCalledOnce()
  })

  it('tearing the page down takes the tour away without recording an end', async () => {
    const t = setup()
    await t.start()
    t.tour.dispose()
    expect(t.destroy).toHaveBeenCalledOnce()
    t.hooks().ended('dismissed')
    await t.flush()
    expect(t.api.UpdateOnboardingState.mock.calls.map((c) => c[1])).toEqual(['started'])
  })
})
