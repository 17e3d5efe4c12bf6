import { describe, expect, it, vi } from 'vitest'
import { createOpenRequests } from './useOpenRequests'

function setup(batches: string[][], failTake = false) {
  const order: string[] = []
  const errors: unknown[] = []
  let release: () => void = () => {}
  const deps = {
    api: {
      TakeOpenRequests: vi.fn(async () => {
        if (failTake) throw new Error('application context is not ready')
        return batches.shift() ?? []
      }),
    },
    scenes: {
      importDropped: vi.fn(async (path: string) => {
        order.push(`start ${path}`)
        if (path.includes('slow')) await new Promise<void>((r) => (release = r))
        order.push(`end ${path}`)
      }),
    },
    workspaces: {
      importFromPath: vi.fn(async (path: string) => {
        order.push(`workspace ${path}`)
      }),
    },
    showError: (err: unknown) => errors.push(err),
  }
  return { requests: createOpenRequests(deps), deps, order, errors, release: () => release() }
}

describe('open requests', () => {
  it('each file is imported by its kind, in the order asked', async () => {
    const { requests, order } = setup([['/a/圆.gwk', '/a/课.GWKW', '/a/b.gwk']])
    await requests.drain()
    expect(order).toEqual(['start /a/圆.gwk', 'end /a/圆.gwk', 'workspace /a/课.GWKW', 'start /a/b.gwk', 'end /a/b.gwk'])
  })

  it('a request arriving during an import waits for it', async () => {
    const { requests, order, release, deps } = setup([['/a/slow.gwk'], ['/a/next.gwk']])
    const first = requests.drain()
    const second = requests.drain()
    await vi.waitFor(() => expect(order).toEqual(['start /a/slow.gwk']))
    expect(deps.api.TakeOpenRequests).toHaveBeenCalledTimes(1)
    release()
    await Promise.all([first, second])
    expect(order).toEqual(['start /a/slow.gwk', 'end /a/slow.gwk', 'start /a/next.gwk', 'end /a/next.gwk'])
  })

  it('a failed take is shown and imports nothing', async () => {
    const { requests, errors, deps } = setup([], true)
    await requests.drain()
    expect(errors).toHaveLength(1)
    expect(deps.scenes.importDropped).not.toHaveBeenCalled()
  })
})
