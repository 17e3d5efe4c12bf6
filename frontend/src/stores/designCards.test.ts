import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { DesignResult } from './designSession'
import { createDesignCards, PLAN_SAVE_DELAY_MS, type DesignCardsDeps } from './designCards'

function setup() {
  const log: string[] = []
  const errors: string[] = []
  let busy = false
  let endSession: (r: DesignResult) => void = () => {}
  const api = {
    ListDesignCards: vi.fn(async () => [
      { id: 'c2', order: 2, plan: 'p2', svg: '<svg/>' },
      { id: 'c1', order: 1, plan: 'p1', svg: '<svg/>' },
    ]),
    DeleteDesignCard: vi.fn(async () => null),
    UpdateDesignCardPlan: vi.fn(async (scene: string, id: string, plan: string) => {
      log.push(`save ${scene}/${id}: ${plan}`)
      return { id, order: id === 'c1' ? 1 : 2, plan, svg: '<svg/>' }
    }),
  }
  const session = {
    isBusy: () => busy,
    start: vi.fn((request: { cardId: string; instruction: string }) => {
      log.push(`optimize ${request.cardId}: ${request.instruction}`)
      busy = true
      return new Promise<DesignResult>((r) => (endSession = (x) => ((busy = false), r(x))))
    }),
  }
  const cards = createDesignCards({
    api: api as unknown as DesignCardsDeps['api'],
    currentFile: () => 'a',
    showError: (m) => void errors.push(m),
    session: session as unknown as DesignCardsDeps['session'],
    settings: () => ({ mode: 'free', url: '', key: '', model: '' }),
    isGenerating: () => false,
    ensureProvider: () => true,
  })
  return { cards, api, session, log, errors, end: (r: DesignResult) => endSession(r) }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('plan editing', () => {
  it('quick typing sends one save after the last keystroke', async () => {
    const s = setup()
    await s.cards.load('a')
    expect(s.cards.cards.value.map((c) => c.id)).toEqual(['c1', 'c2'])
    s.cards.editPlan('c1', 'p1 x')
    await vi.advanceTimersByTimeAsync(PLAN_SAVE_DELAY_MS - 100)
    s.cards.editPlan('c1', 'p1 xy')
    expect(s.cards.saveState.value).toBe('saving')
    await vi.advanceTimersByTimeAsync(PLAN_SAVE_DELAY_MS - 1)
    expect(s.log).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(s.log).toEqual(['save a/c1: p1 xy'])
    expect(s.cards.saveState.value).toBe('saved')
  })

  it('optimising sends a waiting plan first and keeps the plan read-only until the card comes back', async () => {
    const s = setup()
    await s.cards.load('a')
    s.cards.editPlan('c1', 'typed')
    s.cards.openOptimize('c1')
    const run = s.cards.optimize('  bolder  ')
    await vi.advanceTimersByTimeAsync(0)
    expect(s.log).toEqual(['save a/c1: typed', 'optimize c1: bolder'])
    expect(s.cards.optimizingCardId.value).toBe('c1')
    s.cards.editPlan('c1', 'typed during optimisation')
    expect(s.cards.cards.value[0].plan).toBe('typed')
    s.end({ ok: true, type: 'ok', event: { sessionId: 'd1', card: { id: 'c1', order: 1, plan: 'refined', svg: '<svg>2</svg>' } } } as DesignResult)
    await run
    expect(s.cards.cards.value[0].plan).toBe('refined')
    expect(s.cards.optimizingCardId.value).toBe('')
    expect(s.cards.optimizeCardId.value).toBe('')
    await vi.advanceTimersByTimeAsync(PLAN_SAVE_DELAY_MS * 2)
    expect(s.log).toHaveLength(2)
  })

  it('a failed refinement shows its text and leaves the card unchanged; deleting the reviewed card closes the room', async () => {
    const s = setup()
    await s.cards.load('a')
    s.cards.openOptimize('c2')
    s.cards.openReview('c2')
    const run = s.cards.optimize('x')
    await vi.advanceTimersByTimeAsync(0)
    s.end({ ok: false, type: 'failed', event: { sessionId: 'd1', errorText: 'model refused' } } as DesignResult)
    await run
    expect(s.errors).toEqual(['model refused'])
    expect(s.cards.cards.value[1].plan).toBe('p2')
    expect(s.cards.reviewCard.value?.id).toBe('c2')
    await s.cards.remove('c2')
    expect(s.cards.reviewCard.value).toBeNull()
  })
})
