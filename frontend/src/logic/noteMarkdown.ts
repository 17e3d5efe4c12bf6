// Markdown of a note block to HTML: line breaks kept, no raw HTML, bare links linked, no typographic
// replacements; TeX through the math plugin; note pictures shown from their data URLs.
import MarkdownIt from 'markdown-it'
import type { NoteImage } from '../records/records'
import { mathPlugin, type Typeset } from './noteMath'

export interface RenderedMarkdown {
  html: string
  // The text holds at least one formula.
  hasMath: boolean
}

export function createNoteRenderer(typeset: () => Typeset | null) {
  let sawMath = false
  const md = new MarkdownIt({ html: false, breaks: true, linkify: true, typographer: false })
  md.use(mathPlugin, { typeset, onMath: () => (sawMath = true) })

  // Note pictures are matched by their relative path and shown from their data URLs.
  let images = new Map<string, NoteImage>()
  const defaultImage = md.renderer.rules.image!
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx]
    const src = String(token.attrGet('src') ?? '')
    const image = images.get(src) ?? images.get(safeDecode(src))
    if (!image) return defaultImage(tokens, idx, options, env, self)
    const esc = md.utils.escapeHtml
    const alt = self.renderInlineAsText(token.children ?? [], options, env)
    return `<img class="note-inline-image" src="${esc(image.dataUrl)}" alt="${esc(alt)}" data-note-path="${esc(image.relativePath)}">`
  }
  // Links open outside the page.
  md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
    tokens[idx].attrSet('target', '_blank')
    tokens[idx].attrSet('rel', 'noopener noreferrer')
    return self.renderToken(tokens, idx, options)
  }

  return {
    render(text: string, noteImages: NoteImage[] = []): RenderedMarkdown {
      images = new Map()
      for (const i of noteImages) {
        images.set(i.relativePath, i)
        images.set(md.normalizeLink(i.relativePath), i)
      }
      sawMath = false
      const html = md.render(text)
      return { html, hasMath: sawMath }
    },
  }
}

function safeDecode(s: string): string {
  try {
    return decodeURI(s)
  } catch {
    return s
  }
}
