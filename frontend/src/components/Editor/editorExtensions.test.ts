import { insertNewlineAndIndent, toggleComment } from '@codemirror/commands'
import { EditorSelection, EditorState, type StateCommand } from '@codemirror/state'
import { describe, expect, it } from 'vitest'
import { colourVisible, pythonEditing, recolourEdited } from './editorExtensions'

// Runs a command in a state whose caret stands at |, returning the text with the caret marked again.
function run(command: StateCommand, text: string): string {
  const at = text.indexOf('|')
  let state = EditorState.create({
    doc: text.replace('|', ''),
    selection: EditorSelection.cursor(at),
    extensions: pythonEditing,
  })
  command({ state, dispatch: (tr) => (state = tr.state) })
  const head = state.selection.main.head
  return state.doc.sliceString(0, head) + '|' + state.doc.sliceString(head)
}

describe('python editing in the editor', () => {
  it.each([
    ['def f(x):|', 'def f(x):\n    |'],
    ['def f(x):\n    return x|', 'def f(x):\n    return x\n|'],
    ['plt.plot(x,|', 'plt.plot(x,\n         |'],
    ['plt.plot(x,\n         y)|\nshow()', 'plt.plot(x,\n         y)\n|\nshow()'],
    ['if a:| b()', 'if a:\n    |b()'],
    ['f(|)', 'f(\n    |\n)'],
    ['if m:\n    plt.show()\n|', 'if m:\n    plt.show()\n\n|'],
    ['def f():\n    x = 1\n|\n    return x', 'def f():\n    x = 1\n\n    |\n    return x'],
  ])('Enter in %j', (text, want) => {
    expect(run(insertNewlineAndIndent, text)).toBe(want)
  })

  it('comments a line with #', () => {
    expect(run(toggleComment, 'x = 1|')).toBe('# x = 1|')
    expect(run(toggleComment, '# x = 1|')).toBe('x = 1|')
  })
})

describe('token colouring after an edit', () => {
  const marks = (set: ReturnType<typeof colourVisible>) => {
    // The marks are shared objects, one per kind of token, so equal sets hold the very same values.
    const out: [number, number, unknown][] = []
    set.between(0, 1e9, (from, to, value) => void out.push([from, to, value]))
    return out
  }

  // Each edit stays within its line, as a typed key does; the marks must equal a colouring from scratch.
  it.each([
    ['typing into a name', 'x = 1\ny = 2\nz = 3', [{ from: 7, insert: 'ield' }]],
    ['opening a string that runs to the line end', 'a = f(1) + 2\nb = 3', [{ from: 4, insert: '"' }]],
    ['closing it again', 'a = "f(1) + 2\nb = 3', [{ from: 8, insert: '"' }]],
    ['deleting a keyword', 'if a:\n    return b\nc', [{ from: 10, to: 16 }]],
    ['two edits in one transaction', 'x = 1\ny = 2\nz = 3', [{ from: 4, to: 5, insert: '# c' }, { from: 16, insert: ' + 4' }]],
    ['an edit on a line not on screen', 'x = 1\ny = 2\nz = 3', [{ from: 14, insert: 'def' }]],
  ])('%s', (_name, doc, changes) => {
    const before = EditorState.create({ doc })
    const visible = (d: typeof before.doc) => [{ from: 0, to: d.line(2).to }]
    const tr = before.update({ changes })
    const incremental = recolourEdited(colourVisible(before.doc, visible(before.doc)), tr.changes, tr.state.doc, visible(tr.state.doc))
    expect(marks(incremental)).toEqual(marks(colourVisible(tr.state.doc, visible(tr.state.doc))))
  })
})
