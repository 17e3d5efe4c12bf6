import { describe, expect, it } from 'vitest'
import { isCancelKey, isSubmitKey } from './keys'

const key = (k: string, isComposing = false, keyCode = 0) => ({ key: k, isComposing, keyCode }) as KeyboardEvent

describe('keys that act on a field', () => {
  it.each([
    [key('Enter'), true, false],
    [key('Enter', true), false, false],
    [key('Enter', false, 229), false, false],
    [key('Escape'), false, true],
    [key('Escape', true), false, false],
    [key('Process', false, 229), false, false],
  ])('%o submits %s, cancels %s', (ev, submits, cancels) => {
    expect(isSubmitKey(ev)).toBe(submits)
    expect(isCancelKey(ev)).toBe(cancels)
  })
})
