// Where every section and card of the result panel lies, so that the panel draws only the part near the
// window's visible part (see windowing.ts). Cards have one closed height and one open height until they
// are measured; a card once drawn keeps its measured height (also once it is opened or closed again).
import type { CategoryGroup, KeyedResult } from './resultSummary'
import { entryAt, HeightTable } from './windowing'

/** Heights used until a card or a section head has been measured (see the style sheet). */
export const CLOSED_CARD_PX = 41
export const OPEN_CARD_PX = 85
export const HEADER_PX = 51
/** The space between two sections. */
export const SECTION_GAP_PX = 12

/** A drawn section: its cards [start, end) (indices in the panel's card list) and the space of those left out. */
export interface DrawnSection {
  group: number
  start: number
  end: number
  above: number
  below: number
}

/** What the panel draws: an empty box of `before` px, the sections, an empty box of `after` px. */
export interface Selection {
  before: number
  sections: DrawnSection[]
  after: number
}

export class ResultLayout {
  /** Every card, section after section. */
  readonly cards: KeyedResult[] = []
  /** Section g holds cards [firstCard[g], firstCard[g + 1]). */
  readonly firstCard: Int32Array
  private readonly groupOf: Int32Array
  private readonly cardHeights: HeightTable
  private readonly headerHeights: HeightTable
  private readonly opensAtFirst: (card: KeyedResult) => boolean
  private closedEstimate = CLOSED_CARD_PX
  private openEstimate = OPEN_CARD_PX
  private headerEstimate = HEADER_PX
  // sectionTops[g]: the top of section g; sectionTops[G]: the panel's height plus one gap.
  private readonly sectionTops: Float64Array
  private dirty = true

  /** `opensAtFirst`: whether a card not drawn yet shows its details once drawn. */
  constructor(groups: readonly CategoryGroup[], opensAtFirst: (card: KeyedResult) => boolean) {
    this.opensAtFirst = opensAtFirst
    this.firstCard = new Int32Array(groups.length + 1)
    groups.forEach((g, i) => {
      this.firstCard[i] = this.cards.length
      for (const item of g.items) this.cards.push(item)
    })
    this.firstCard[groups.length] = this.cards.length
    this.groupOf = new Int32Array(this.cards.length)
    groups.forEach((_, g) => this.groupOf.fill(g, this.firstCard[g], this.firstCard[g + 1]))
    this.cardHeights = new HeightTable(this.cards.length, (i) => this.estimate(i))
    this.headerHeights = new HeightTable(groups.length, () => this.headerEstimate)
    this.sectionTops = new Float64Array(groups.length + 1)
  }

  get groupCount(): number {
    return this.firstCard.length - 1
  }

  private estimate(i: number): number {
    return this.opensAtFirst(this.cards[i]) ? this.openEstimate : this.closedEstimate
  }

  /**
   * Records the height of a drawn card (`open`: its details are shown); answers whether the layout
   * changed. The first card of each kind measured sets the estimate of the cards not drawn yet.
   */
  measureCard(i: number, height: number, open: boolean): boolean {
    if (!(height > 0)) return false
    let changed = this.cardHeights.measure(i, height)
    // The last card of a section has no bottom line: it does not stand for the others.
    const last = i === this.firstCard[this.groupOf[i] + 1] - 1
    if (!last && open && this.openEstimate === OPEN_CARD_PX && height !== OPEN_CARD_PX) {
      this.openEstimate = height
      changed = this.cardHeights.reestimate((j) => this.estimate(j)) || changed
    } else if (!last && !open && this.closedEstimate === CLOSED_CARD_PX && height !== CLOSED_CARD_PX) {
      this.closedEstimate = height
      changed = this.cardHeights.reestimate((j) => this.estimate(j)) || changed
    }
    if (changed) this.dirty = true
    return changed
  }

  /** Records the height of a drawn section head; answers whether the layout changed. */
  measureHeader(g: number, height: number): boolean {
    if (!(height > 0)) return false
    let changed = this.headerHeights.measure(g, height)
    if (this.headerEstimate === HEADER_PX && height !== HEADER_PX) {
      this.headerEstimate = height
      changed = this.headerHeights.reestimate(() => height) || changed
    }
    if (changed) this.dirty = true
    return changed
  }

  private tops(): Float64Array {
    const cardTops = this.cardHeights.tops
    if (this.dirty) {
      let y = 0
      for (let g = 0; g < this.groupCount; g++) {
        this.sectionTops[g] = y
        y += this.headerHeights.height(g) + cardTops[this.firstCard[g + 1]] - cardTops[this.firstCard[g]] + SECTION_GAP_PX
      }
      this.sectionTops[this.groupCount] = y
      this.dirty = false
    }
    return this.sectionTops
  }

  /** The height of all sections, from the first one's top to the last one's bottom. */
  get height(): number {
    return this.groupCount === 0 ? 0 : this.tops()[this.groupCount] - SECTION_GAP_PX
  }

  /** The sections and cards that meet the band [top, bottom) (from the first section's top). */
  select(top: number, bottom: number): Selection {
    const G = this.groupCount
    if (G === 0) return { before: 0, sections: [], after: 0 }
    const sectionTops = this.tops()
    const cardTops = this.cardHeights.tops
    const g0 = entryAt(sectionTops, 0, G, top)
    const g1 = Math.max(g0, entryAt(sectionTops, 0, G, bottom))
    const sections: DrawnSection[] = []
    for (let g = g0; g <= g1; g++) {
      const first = this.firstCard[g]
      const next = this.firstCard[g + 1]
      let start = first
      let end = first
      if (next > first) {
        // The band in the card list's own measure.
        const shift = cardTops[first] - sectionTops[g] - this.headerHeights.height(g)
        start = entryAt(cardTops, first, next, top + shift)
        end = entryAt(cardTops, first, next, bottom + shift) + 1
      }
      sections.push({
        group: g,
        start,
        end,
        above: cardTops[start] - cardTops[first],
        below: cardTops[next] - cardTops[end],
      })
    }
    // The last drawn section's gap stands before the box below it.
    const after = g1 === G - 1 ? 0 : sectionTops[G] - sectionTops[g1 + 1] - SECTION_GAP_PX
    return { before: sectionTops[g0], sections, after }
  }
}
