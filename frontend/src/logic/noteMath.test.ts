import { describe, expect, it } from 'vitest'
import { createNoteRenderer } from './noteMarkdown'

const noteHasMath = (text: string) => createNoteRenderer(() => null).render(text).hasMath
import { scanDisplayLines, scanInlineMath } from './noteMath'

// Formulas as the renderer marks them; `[I:x]` inline, `[D:x]` display.
function formulas(text: string): string[] {
  const r = createNoteRenderer(() => (tex, display) => `[${display ? 'D' : 'I'}:${tex}]`)
  return [...r.render(text).html.matchAll(/\[([ID]):([^\]]*)\]/g)].map((m) => `${m[1]}:${m[2]}`)
}

describe('finding formulas in a note', () => {
  it.each([
    ['$5 and $6', []],
    ['costs $5 and $6 in total', []],
    ['$x^2$', ['I:x^2']],
    ['a $x$ and $y$ b', ['I:x', 'I:y']],
    ['$ x$', []],
    ['$x $', []],
    ['$x$5', []],
    ['$x$ 5', ['I:x']],
    ['\\$x$', []],
    ['$a\\$b$', ['I:a\\$b']],
    ['$a\\\\$', ['I:a\\\\']],
    ['$$', []],
    ['empty $$ here', []],
    ['$$\\int_0^1 f$$', ['D:\\int_0^1 f']],
    ['$$\na+b\n=c\n$$', ['D:a+b\n=c']],
    ['text\n\n$$\n\\frac{1}{2}\n$$\n\nafter $y$', ['D:\\frac{1}{2}', 'I:y']],
    ['`$x$` in code', []],
    ['two lines $a\nb$ inline', ['I:a\nb']],
  ] as const)('%j', (text, want) => {
    expect(formulas(text)).toEqual(want)
  })

  it('knows when a note needs the typesetter', () => {
    expect(noteHasMath('$5 and $6')).toBe(false)
    expect(noteHasMath('no dollars')).toBe(false)
    expect(noteHasMath('price $3, then $f(x)$')).toBe(true)
    expect(noteHasMath('$$\nx\n$$')).toBe(true)
  })

  it('shows the TeX as text until the typesetter is there', () => {
    const html = createNoteRenderer(() => null).render('see $a<b$').html
    expect(html).toContain('$a&lt;b$')
    expect(html).toContain('class="math math-inline pending"')
  })

  it('scanners return where the formula ends', () => {
    expect(scanInlineMath('a $x$ b', 2)).toEqual({ tex: 'x', display: false, end: 5 })
    expect(scanInlineMath('a $x$ b', 0)).toBeNull()
    expect(scanDisplayLines(['$$', 'x', 'y$$', 'z'], 0)).toEqual({ tex: 'x\ny', next: 3 })
    expect(scanDisplayLines(['$$', 'x'], 0)).toBeNull()
  })
})

describe('the rest of the Markdown', () => {
  const render = (t: string) => createNoteRenderer(() => null).render(t).html
  it('keeps line breaks, refuses raw HTML, links bare addresses, leaves quotes alone', () => {
    expect(render('a\nb')).toBe('<p>a<br>\nb</p>\n')
    expect(render('<b>x</b>')).toContain('&lt;b&gt;x&lt;/b&gt;')
    expect(render('see https://example.org')).toContain('<a href="https://example.org" target="_blank"')
    expect(render('"quoted" -- (c)')).toContain('&quot;quoted&quot; -- (c)')
  })

  it('shows note pictures from their data URLs', () => {
    const image = { name: '001-图.png', alt: '001-图', dataUrl: 'data:image/png;base64,AAAA', relativePath: 'assets/001-图.png' }
    const html = createNoteRenderer(() => null).render('before ![x](<assets/001-图.png>) after', [image]).html
    expect(html).toContain('src="data:image/png;base64,AAAA"')
    expect(html).toContain('data-note-path="assets/001-图.png"')
  })
})
