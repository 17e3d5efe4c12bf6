import { describe, expect, it } from 'vitest'
import { pythonIndent } from './pythonIndent'

// The caret is marked by |; the result is the column of the line a break there starts.
function indentAt(text: string): number {
  const [head, tail = ''] = text.split('|')
  const above = head.split('\n')
  const before = above.pop()!
  const below = tail.split('\n').slice(1)
  const row = above.length
  const lineAt = (r: number) => (r >= 0 && r < row ? above[r] : r > row && r - row <= below.length ? below[r - row - 1] : null)
  return pythonIndent(before, row, lineAt)
}

describe('pythonIndent', () => {
  it.each([
    ['x = 1|', 0],
    ['    x = 1|', 4],
    ['def f(x):|', 4],
    ['if a:  # why|', 4],
    ['    for i in range(3):|', 8],
    ['def f():\n    return x|', 0],
    ['        pass|', 4],
    ['    raise ValueError("no")|', 0],
    ['    returned = 1|', 4],
    ['def f():\n    x = 1\n\n|', 0],
    ['def f():\n    x = 1\n|\n    y = 2', 4],
    ['def f():\n    x = 1\n|\ny = 2', 0],
    ['def f():\n|\ny = 2', 4],
    ['def f():\n    x = 1\n    |', 4],
    ['if a:\n    if b:\n        x = 1\n    |', 4],
    ['\n\n|', 0],
    ['plt.plot(x,|', 9],
    ['plt.plot(|', 4],
    ['    ax.set(xlim=[0, 1],|', 11],
    ['data = {|', 4],
    ['plt.plot(x,\n         y)|', 0],
    ['def f(a,\n      b):|', 4],
    ['    return g(a,\n             b)|', 0],
    ['foo(\n    a,\n)|', 0],
    ['s = "a:("|', 0],
    ['s = "(" # ( :|', 0],
    ['label = "第(1)题:"|', 0],
    ['\tif a:|', 8],
    ['if a:| b = 1', 4],
  ])('%j', (text, want) => {
    expect(indentAt(text)).toBe(want)
  })
})
