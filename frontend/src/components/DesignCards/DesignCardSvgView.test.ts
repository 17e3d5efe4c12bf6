import { createSSRApp, h } from 'vue'
import { renderToString } from 'vue/server-renderer'
import { describe, expect, it } from 'vitest'
import DesignCardSvgView from './DesignCardSvgView.vue'

const HOSTILE =
  '<svg viewBox="0 0 40 10"><style>body{display:none}</style><script>alert(1)</script><a href="https://x"><rect/></a></svg>'

describe('a card picture', () => {
  it('is an <img> with a data URL, never inlined SVG', async () => {
    const html = await renderToString(createSSRApp({ render: () => h(DesignCardSvgView, { svg: HOSTILE, title: '卡片' }) }))
    expect(html).toMatch(/<img[^>]+src="data:image\/svg\+xml;charset=utf-8,%3Csvg/)
    expect(html).not.toMatch(/<svg|<style|<script/i)
    expect(html).toContain('aspect-ratio:4')
  })
})
