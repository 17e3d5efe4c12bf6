import { describe, expect, it, vi } from 'vitest'
import { createScreening, type ScreeningDeps } from './screening'

function setup(overrides: Partial<ScreeningDeps['api']> = {}) {
  const order: string[] = []
  const api = {
    GetScreeningState: vi.fn(async () => ({ active: false })),
    StartScreening: vi.fn(async (r: { sceneNames: string[] }) => (order.push(`start ${r.sceneNames.join(',')}`), { active: true })),
    StopScreening: vi.fn(async () => void order.push('stop')),
    RehearseScreeningScene: vi.fn(async (scene: string) => (order.push(`rehearse ${scene}`), { status: 'ready', startMillis: 300, error: '' })),
    ...overrides,
  }
  const errors: unknown[] = []
  const screening = createScreening({
    api: api as unknown as ScreeningDeps['api'],
    scenes: () => ['a', 'b', 'c'],
    currentFile: () => 'b',
    flush: async () => void order.push('flush'),
    showError: (err) => errors.push(err),
    textColor: () => '#222',
  })
  return { screening, api, order, errors }
}

describe('screening', () => {
  it('opens the dialog on the current scene, and writes pending code before it starts the chosen scenes', async () => {
    const s = setup()
    await s.screening.toggleScreening()
    expect(s.screening.isDialogOpen.value).toBe(true)
    expect(s.screening.selection.value).toEqual(['b'])
    s.screening.toggleScene('c')
    await s.screening.start()
    expect(s.order).toEqual(['flush', 'start b,c'])
    expect(s.api.StartScreening).toHaveBeenCalledWith(
      expect.objectContaining({ sceneNames: ['b', 'c'], startIndex: 0, textColor: '#222' }),
    )
    expect(s.screening.active.value).toBe(true)
    expect(s.screening.isDialogOpen.value).toBe(false)
  })

  it('the button stops screening while it runs, as the state event said', async () => {
    const s = setup()
    s.screening.handlers['screening:state']({
      active: true,
      sceneNames: ['a'],
      currentIndex: 0,
      currentSceneName: 'a',
      poolSize: 3,
      animation: 'crossfade',
      failedSceneNames: [],
    })
    await s.screening.toggleScreening()
    expect(s.order).toEqual(['stop'])
    expect(s.screening.active.value).toBe(false)
    expect(s.screening.isDialogOpen.value).toBe(false)
  })

  it('rehearses the chosen scenes in turn after writing pending code, and keeps each row', async () => {
    const s = setup()
    await s.screening.toggleScreening()
    s.screening.toggleScene('a')
    await s.screening.rehearse()
    expect(s.order).toEqual(['flush', 'rehearse b', 'rehearse a'])
    expect(Object.keys(s.screening.rehearsal.value)).toEqual(['b', 'a'])
    expect(s.screening.rehearsal.value.a.status).toBe('ready')
  })

  it('a failed start is shown and leaves the dialog open', async () => {
    const s = setup({ StartScreening: vi.fn(async () => Promise.reject(new Error('进入放映模式超时'))) })
    await s.screening.toggleScreening()
    await s.screening.start()
    expect(s.errors).toEqual([new Error('进入放映模式超时')])
    expect(s.screening.isDialogOpen.value).toBe(true)
    expect(s.screening.starting.value).toBe(false)
  })
})
