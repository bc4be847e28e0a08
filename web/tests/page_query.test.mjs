// The table of page addresses and the pairs of their queries that the program's own reader is checked
// against (tests/shell_page_query_test.cpp): each row must be what the page itself reads, that is what
// URLSearchParams makes of the address's location.search, as the bridge script and bridge.ts read it.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { describe, it } from 'node:test'

const TABLE = new URL('../../tests/fixtures/page_queries.json', import.meta.url)
const rows = JSON.parse(readFileSync(TABLE, 'utf8'))

describe('the query of each address in the table, as the page reads it', () => {
  it('has rows', () => assert.ok(rows.length > 0))
  for (const { case: name, address, pairs } of rows) {
    it(name, () => {
      assert.deepEqual([...new URLSearchParams(new URL(address).search)], pairs, address)
    })
  }
})
