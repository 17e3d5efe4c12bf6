import { describe, expect, it, vi } from 'vitest'
import { createRuntime } from './runtime'

const status = (warm: string) => ({
  ready: true,
  items: [{ key: 'warm_starts', label: '场景预热', status: warm, message: warm === 'ok' ? '已就绪' : '准备中' }],
})

function store(get: () => Promise<unknown>) {
  const api = { RebuildRuntime: vi.fn(), GetEnvironmentStatus: vi.fn(get) }
  const s = createRuntime({ api: api as never, isRunning: () => false, showError: vi.fn() })
  return { s, api }
}

describe('runtime store refresh', () => {
  it('shows the rows as they are now once start-up is over', async () => {
    const { s, api } = store(async () => status('ok'))
    s.applyStatus(status('unavailable'))
    await s.refresh()
    expect(api.GetEnvironmentStatus).not.toHaveBeenCalled() // still starting up: the start-up status stands
    s.finishInit('ready')
    await s.refresh()
    expect(s.environmentStatus.value.items.find((i) => i.key === 'warm_starts')?.status).toBe('ok')
  })

  it('keeps what it shows when the read fails', async () => {
    const { s } = store(async () => {
      throw new Error('offline')
    })
    s.applyStatus(status('unavailable'))
    s.finishInit('ready')
    await s.refresh()
    expect(s.environmentStatus.value.items.find((i) => i.key === 'warm_starts')?.message).toBe('准备中')
  })
})
