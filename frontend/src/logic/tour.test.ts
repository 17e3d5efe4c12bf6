import { describe, expect, it } from 'vitest'
import { anchorSelectors, clampStep, endStatus, presentSteps, startPosition, startStepOf, TOUR_STEPS } from './tour'

describe('where the tour starts', () => {
  it.each([
    [{ version: '', status: 'unseen', lastStep: 0 }, 0],
    [{ version: 'v1', status: 'unseen', lastStep: 3 }, 0],
    [{ version: 'v1', status: 'started', lastStep: 0 }, 0],
    [{ version: 'v1', status: 'started', lastStep: 3 }, 3],
    [{ version: ' v1 ', status: ' started ', lastStep: 2 }, 2],
    [{ version: 'v1', status: 'started', lastStep: 40 }, 4],
    [{ version: 'v1', status: 'started', lastStep: -2 }, 0],
    [{ version: 'v0', status: 'started', lastStep: 2 }, null],
    [{ version: '', status: 'started', lastStep: 2 }, null],
    [{ version: 'v1', status: 'completed', lastStep: 4 }, null],
    [{ version: 'v1', status: 'dismissed', lastStep: 1 }, null],
    [{ version: 'v1', status: 'suppressed', lastStep: 0 }, null],
    [{ version: 'v1', status: 'bogus', lastStep: 0 }, null],
  ])('%o starts at %s', (state, want) => {
    expect(startStepOf(state)).toBe(want)
  })
})

describe('clamping a step', () => {
  it.each([
    [0, 5, 0],
    [4, 5, 4],
    [5, 5, 4],
    [10000, 5, 4],
    [-1, 5, 0],
    [2.7, 5, 2],
    [Number.NaN, 5, 0],
    [3, 0, 0],
  ])('%s of %s steps is %s', (k, count, want) => {
    expect(clampStep(k, count)).toBe(want)
  })
})

describe('the steps', () => {
  it('are the five of the tour, each anchored except the first, the last on the visualise button', () => {
    expect(TOUR_STEPS.map((s) => s.title)).toEqual(['欢迎来到 Glyphwick', '脚本列表', '代码区', '笔记区', '可视化'])
    expect(anchorSelectors()).toEqual([
      '[data-tour="sidebar-panel"]',
      '[data-tour="editor-pane"]',
      '[data-tour="note-panel"]',
      '[data-tour="ai-generate"]',
    ])
    expect(TOUR_STEPS[4]).toMatchObject({ side: 'top', align: 'end' })
  })

  it('end as completed only through the visualise button', () => {
    expect(endStatus(true)).toBe('completed')
    expect(endStatus(false)).toBe('dismissed')
  })
})

describe('steps whose element is missing', () => {
  it.each([
    [[], [0, 1, 2, 3, 4]],
    [['[data-tour="editor-pane"]'], [0, 1, 3, 4]],
    [['[data-tour="ai-generate"]', '[data-tour="sidebar-panel"]'], [0, 2, 3]],
  ])('with %j missing the tour shows %j', (missing, steps) => {
    const found = presentSteps((s) => !missing.includes(s))
    expect(found.steps).toEqual(steps)
    expect([...found.missing].sort()).toEqual([...missing].sort())
  })

  it.each([
    [[0, 1, 2, 3, 4], 3, 3],
    [[0, 1, 2, 4], 3, 3],
    [[0, 1, 2], 4, 2],
    [[0, 2, 3], 1, 1],
  ])('among %j a stored step %i resumes at position %i', (steps, k, position) => {
    expect(startPosition(steps, k)).toBe(position)
  })
})
