// CodeMirror pieces of the code editor: indentation, token colouring, line effects and search highlights.
import { getIndentUnit, indentService, indentUnit } from '@codemirror/language'
import { EditorState, RangeSetBuilder, StateEffect, StateField, type ChangeSet, type Extension, type Line, type Range, type Text } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import type { Match } from '../../logic/search'
import { pythonIndent } from '../../logic/pythonIndent'
import { tokenizeLine } from '../../logic/tokenizer'

// Python's indentation and comment marker, read from the lines near the caret: a full parser kept in
// step with the document cost more per key in a long script than everything else the editor does.
export const pythonEditing: Extension = [
  indentUnit.of('    '),
  indentService.of((cx, pos) => {
    // What stands before the break, read from the document: a simulated double break shows an empty line.
    const { doc } = cx.state
    const line = doc.lineAt(pos)
    const row = line.number - 1
    const lineAt = (r: number) => (r >= 0 && r !== row && r < doc.lines ? doc.line(r + 1).text : null)
    return pythonIndent(line.text.slice(0, pos - line.from), row, lineAt, getIndentUnit(cx.state), cx.state.tabSize)
  }),
  EditorState.languageData.of(() => [{ commentTokens: { line: '#' } }]),
]

const tokenMarks = Object.fromEntries(
  ['comment', 'decorator', 'string', 'number', 'keyword', 'builtin', 'operator'].map((k) => [
    k,
    Decoration.mark({ class: `tok-${k}` }),
  ]),
)

function lineMarks(line: Line): Range<Decoration>[] {
  const marks: Range<Decoration>[] = []
  for (const t of tokenizeLine(line.text)) {
    const mark = tokenMarks[t.kind]
    if (mark) marks.push(mark.range(line.from + t.from, line.from + t.to))
  }
  return marks
}

type Ranges = readonly { from: number; to: number }[]

// Marks of the lines from `from` to `to` that are on screen.
function visibleMarks(doc: Text, visible: Ranges, from: number, to: number): Range<Decoration>[] {
  const marks: Range<Decoration>[] = []
  for (const r of visible) {
    for (let pos = Math.max(from, r.from); pos <= Math.min(to, r.to); ) {
      const line = doc.lineAt(pos)
      marks.push(...lineMarks(line))
      pos = line.to + 1
    }
  }
  return marks
}

export const colourVisible = (doc: Text, visible: Ranges): DecorationSet =>
  Decoration.set(visibleMarks(doc, visible, 0, doc.length), true)

// A key typed within lines: only the lines it touched are read again, the other marks move with
// the text.
export function recolourEdited(deco: DecorationSet, changes: ChangeSet, doc: Text, visible: Ranges): DecorationSet {
  let next = deco.map(changes)
  changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    const from = doc.lineAt(fromB).from
    const to = doc.lineAt(toB).to
    next = next.update({ filterFrom: from, filterTo: to, filter: () => false, add: visibleMarks(doc, visible, from, to), sort: true })
  })
  return next
}

// Colours only the visible lines, so a long script costs no more than a screenful.
export const tokenColouring: Extension = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet
    constructor(view: EditorView) {
      this.decorations = colourVisible(view.state.doc, view.visibleRanges)
    }
    update(u: ViewUpdate) {
      if (u.viewportChanged || (u.docChanged && u.state.doc.lines !== u.startState.doc.lines))
        this.decorations = colourVisible(u.state.doc, u.view.visibleRanges)
      else if (u.docChanged) this.decorations = recolourEdited(this.decorations, u.changes, u.state.doc, u.view.visibleRanges)
    }
  },
  { decorations: (v) => v.decorations },
)

export interface LineRange {
  startLine: number
  endLine: number
}

export interface LineEffects {
  ranges: LineRange[]
  streaming: boolean
  // Alternates so that a rebuilt decoration gets a new class and its animation plays again.
  phase: number
}

export const setLineEffects = StateEffect.define<LineEffects>()

function lineEffectDecorations(view: { state: EditorView['state'] }, fx: LineEffects): DecorationSet {
  const doc = view.state.doc
  const suffix = fx.phase % 2 ? 'b' : 'a'
  const lines = new Map<number, string[]>()
  for (const r of fx.ranges) {
    const start = Math.max(1, Math.floor(r.startLine))
    const end = Math.min(doc.lines, Math.floor(r.endLine))
    for (let n = start; n <= end; n++) lines.set(n, [`cm-reveal-${suffix}`])
  }
  if (fx.streaming) lines.set(doc.lines, [...(lines.get(doc.lines) ?? []), `cm-stream-${suffix}`])
  const builder = new RangeSetBuilder<Decoration>()
  for (const n of [...lines.keys()].sort((a, b) => a - b)) {
    builder.add(doc.line(n).from, doc.line(n).from, Decoration.line({ class: lines.get(n)!.join(' ') }))
  }
  return builder.finish()
}

export const lineEffectsField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    let next = deco.map(tr.changes)
    for (const e of tr.effects) if (e.is(setLineEffects)) next = lineEffectDecorations(tr, e.value)
    return next
  },
  provide: (f) => EditorView.decorations.from(f),
})

export interface SearchHighlight {
  matches: Match[]
  active: number
}

export const setSearchHighlight = StateEffect.define<SearchHighlight>()

const matchMark = Decoration.mark({ class: 'cm-search-match' })
const activeMark = Decoration.mark({ class: 'cm-search-match cm-search-active' })

export const searchField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    let next = deco.map(tr.changes)
    for (const e of tr.effects) {
      if (!e.is(setSearchHighlight)) continue
      const builder = new RangeSetBuilder<Decoration>()
      e.value.matches.forEach((m, i) => builder.add(m.from, m.to, i === e.value.active ? activeMark : matchMark))
      next = builder.finish()
    }
    return next
  },
  provide: (f) => EditorView.decorations.from(f),
})

export const editorTheme = EditorView.theme({
  '&': {
    height: '100%',
    fontSize: '13px',
    backgroundColor: 'transparent',
    color: 'var(--text)',
  },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': {
    fontFamily: '"Cascadia Code", "JetBrains Mono", "Consolas", "Courier New", "Noto Sans Mono CJK SC", monospace',
    lineHeight: '1.8',
  },
  '.cm-content': { padding: '14px 18px 34px 6px', caretColor: 'var(--text)' },
  '.cm-gutters': { backgroundColor: 'transparent', border: 'none', color: 'var(--text)' },
  '.cm-lineNumbers .cm-gutterElement': { minWidth: '42px', opacity: '0.36', padding: '0 8px 0 12px' },
  '.cm-activeLine': { backgroundColor: 'var(--hover-fill)' },
  '.cm-cursor': { borderLeftColor: 'var(--text)', borderLeftWidth: '1.6px' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': {
    backgroundColor: 'var(--active-fill) !important',
  },
  '.tok-comment': { color: 'var(--syntax-comment)', fontStyle: 'italic' },
  '.tok-decorator': { color: 'var(--syntax-decorator)' },
  '.tok-string': { color: 'var(--syntax-string)' },
  '.tok-number': { color: 'var(--syntax-number)' },
  '.tok-keyword': { color: 'var(--syntax-keyword)', fontWeight: '600' },
  '.tok-builtin': { color: 'var(--syntax-builtin)' },
  '.tok-operator': { color: 'var(--syntax-operator)' },
  '.cm-search-match': { backgroundColor: 'rgba(255, 214, 102, 0.58)', borderRadius: '2px' },
  '.cm-search-active': {
    backgroundColor: 'rgba(255, 153, 51, 0.78)',
    boxShadow: '0 0 0 1px rgba(120, 72, 24, 0.9)',
  },
  '.cm-reveal-a': { animation: 'gw-reveal-a 360ms ease-out' },
  '.cm-reveal-b': { animation: 'gw-reveal-b 360ms ease-out' },
  '.cm-stream-a': { animation: 'gw-stream-a 220ms ease-out' },
  '.cm-stream-b': { animation: 'gw-stream-b 220ms ease-out' },
})
